/*
 * Lets a form act on key presses and right clicks before the control concerned gets them. A single
 * event filter on the application object finds the Form that is the widget's window and hands the
 * event to it; a true result stops the event there, false lets it go on to the control. The
 * constructor of the first form installs that filter, so the application object must exist by
 * then.
 */
#include "platform/vcl/forms.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include "platform/vcl/application.h"
#include "platform/vcl/menus.h"

namespace vcl {

namespace {

// Sees every key press and right-button press of every form before the
// control does.
class InputRouter : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    const auto type = e->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::ContextMenu)
      return false;
    if (!o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    auto* form = qobject_cast<Form*>(w->window());
    if (!form) return false;
    switch (type) {
      case QEvent::KeyPress: {
        // A key the focused control ignored travels up to its parents; it
        // has been offered to the menus already.
        QWidget* focus = form->focusWidget();
        // With an Edit focused inside a Panel, the Edit's key is routed first; when the Panel then
        // gets the same key, it passes here unrouted.
        if (focus && focus != w && w->isAncestorOf(focus)) return false;
        return form->routeKey(w, static_cast<QKeyEvent*>(e));
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() != Qt::RightButton) return false;
        // Without a menu on the path up to the form, the control gets the right press as usual.
        if (!form->menuFor(w)) return false;
        form->routeRightPress(w, me->globalPosition().toPoint());
        return true;
      }
      case QEvent::ContextMenu: {
        auto* ce = static_cast<QContextMenuEvent*>(e);
        if (!form->menuFor(w)) return false;
        // A mouse context request follows the press, which opened the menu.
        if (ce->reason() != QContextMenuEvent::Mouse) form->routeRightPress(w, ce->globalPos());
        // True for a mouse request too, so that the control's own context menu does not open as
        // well.
        return true;
      }
      default: return false;
    }
  }
};

void installRouter() {
  static InputRouter* router = nullptr;
  if (router) return;
  router = new InputRouter;
  router->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(router);
}

}  // namespace

Form::Form(QWidget* parent) : QWidget(parent, Qt::Window) { installRouter(); }

void Form::setCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void Form::setFixedClientSize(int width, int height, BorderStyle style) {
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
  if (style == BorderStyle::Dialog)
    flags |= Qt::Dialog;
  else
    flags |= Qt::Window | Qt::WindowMinimizeButtonHint;
  // Qt hides a visible window when its flags change, so a form already on screen has to be shown
  // again after this call.
  setWindowFlags(flags);
  setFixedSize(width, height);
}

void Form::setActiveControl(QWidget* w) {
  if (w && w->isEnabled()) w->setFocus(Qt::OtherFocusReason);
}

void Form::setPopupMenu(PopupMenu* menu) { vcl::setPopupMenu(this, menu); }
PopupMenu* Form::popupMenu() const { return popupMenuOf(this); }

PopupMenu* Form::menuFor(QWidget* w) const {
  for (QWidget* c = w; c; c = c->parentWidget()) {
    if (PopupMenu* m = popupMenuOf(c)) return m;
    // Stops at the form, so the menu of a parent window is not used.
    if (c == this) break;
  }
  return nullptr;
}

// Menu shortcuts come before the default and cancel buttons. Unlike menuFor(), the search goes on
// past a menu that lacks the shortcut, out to the form's own.
bool Form::routeKey(QWidget* focused, QKeyEvent* e) {
  const std::string text = shortCutText(e->key(), e->modifiers());
  if (!text.empty()) {
    for (QWidget* c = focused; c; c = c->parentWidget()) {
      if (PopupMenu* m = popupMenuOf(c); m && m->IsShortCut(text)) return true;
      if (c == this) break;
    }
  }
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  // The keypad modifier is left out of the mask, so Enter on the keypad counts as plain; Escape
  // below allows no modifier at all.
  const bool plain = !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  if (enter && plain && !qobject_cast<QPushButton*>(focused) && defaultButton_ && defaultButton_->isVisible() &&
      defaultButton_->isEnabled()) {
    defaultButton_->click();
    return true;
  }
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && cancelButton_ && cancelButton_->isVisible() &&
      cancelButton_->isEnabled()) {
    cancelButton_->click();
    return true;
  }
  return false;
}

bool Form::routeRightPress(QWidget* target, QPoint screenPos) {
  PopupMenu* m = menuFor(target);
  if (!m) return false;
  m->Popup(screenPos);
  return true;
}

void Form::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Placed on the first showing only: a form moved, hidden and shown again keeps its place.
  if (shownOnce_) return;
  shownOnce_ = true;
  if (designedPos_) {
    move(*designedPos_);
    return;
  }
  if (QScreen* s = screen()) {
    const QRect area = s->geometry();
    const QSize frame = frameGeometry().size();
    // Adding the screen's origin keeps the form on its own screen: a frame 800 wide on a screen
    // 1920 wide that starts at x = 1920 goes to 1920 + 560 = 2480.
    move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
  }
}

}  // namespace vcl
