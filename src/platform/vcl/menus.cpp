/*
 * Keeps the items of popup menus, runs them by shortcut text or from a shown menu, and ties a menu
 * to a widget. shortCutText spells a key press the way IsShortCut compares it, so item texts must
 * follow its spelling exactly. Popup and IsShortCut both run an item's action through guarded. The
 * tie is a small named child object on the widget, which does not own the menu.
 */
#include "platform/vcl/menus.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "platform/vcl/application.h"

namespace vcl {

namespace {
// Shared by all menus; while it is empty, Popup shows a real menu.
PopupMenu::PopupHook popupHook;
constexpr const char* kPopupRefName = "vclPopupMenuRef";
}  // namespace

PopupMenu::PopupMenu(QObject* owner) : QObject(owner) {}

// Each item has its own heap object, so the returned reference stays valid when later additions
// move the vector's storage.
MenuItem& PopupMenu::add(MenuItem item) {
  items_.push_back(std::make_unique<MenuItem>(std::move(item)));
  return *items_.back();
}

MenuItem* PopupMenu::find(const std::string& name) const {
  for (const auto& it : items_)
    if (it->name == name) return it.get();
  return nullptr;
}

std::vector<MenuItem*> PopupMenu::shownItems() const {
  std::vector<MenuItem*> out;
  for (const auto& it : items_)
    if (it->visible) out.push_back(it.get());
  return out;
}

bool PopupMenu::IsShortCut(const std::string& shortCut) {
  // Items without a shortcut hold an empty text and would otherwise match here.
  if (shortCut.empty()) return false;
  for (const auto& it : items_) {
    // A disabled item is passed over, so a later enabled one with the same text can still answer.
    // A match without an action also returns true.
    if (it->shortCut == shortCut && it->enabled) {
      if (it->onClick) guarded(it->onClick);
      return true;
    }
  }
  return false;
}

void PopupMenu::setPopupHookForTesting(PopupHook hook) { popupHook = std::move(hook); }

void PopupMenu::Popup(QPoint screenPos) {
  // Runs before the items are read, so it can still change what is visible or enabled.
  if (onPopup) guarded(onPopup);
  MenuItem* chosen = nullptr;
  if (popupHook) {
    chosen = popupHook(*this, screenPos);
  } else {
    QMenu menu;
    std::vector<std::pair<QAction*, MenuItem*>> actions;
    for (MenuItem* it : shownItems()) {
      if (it->caption == "-") {
        menu.addSeparator();
        continue;
      }
      QString text = QString::fromStdString(it->caption);
      // Qt puts the text after a tab in the menu's shortcut column; it registers no key.
      if (!it->shortCut.empty()) text += QLatin1Char('\t') + QString::fromStdString(it->shortCut);
      QAction* a = menu.addAction(text);
      a->setEnabled(it->enabled);
      actions.emplace_back(a, it);
    }
    // exec runs its own event loop, in which this menu may be deleted along with the items that
    // actions points to.
    QPointer<PopupMenu> self(this);
    // Returns null when the menu is dismissed; no action matches then and nothing runs.
    QAction* a = menu.exec(screenPos);
    if (!self) return;
    for (auto& [act, item] : actions)
      if (act == a) chosen = item;
  }
  if (chosen && chosen->onClick) guarded(chosen->onClick);
}

// The prefixes have a fixed order: Key_Return with Ctrl and Shift gives "Shift+Ctrl+Enter". Other
// modifiers are ignored, and letters come out as capitals with or without Shift.
std::string shortCutText(int k, Qt::KeyboardModifiers mods) {
  std::string name;
  if (k >= Qt::Key_A && k <= Qt::Key_Z) name = std::string(1, char('A' + (k - Qt::Key_A)));
  else if (k >= Qt::Key_0 && k <= Qt::Key_9) name = std::string(1, char('0' + (k - Qt::Key_0)));
  else if (k >= Qt::Key_F1 && k <= Qt::Key_F24) name = "F" + std::to_string(1 + k - Qt::Key_F1);
  else {
    switch (k) {
      case Qt::Key_Return:
      case Qt::Key_Enter: name = "Enter"; break;
      case Qt::Key_Escape: name = "Esc"; break;
      case Qt::Key_Tab: name = "Tab"; break;
      case Qt::Key_Space: name = "Space"; break;
      case Qt::Key_Backspace: name = "BkSp"; break;
      case Qt::Key_Insert: name = "Ins"; break;
      case Qt::Key_Delete: name = "Del"; break;
      case Qt::Key_Home: name = "Home"; break;
      case Qt::Key_End: name = "End"; break;
      case Qt::Key_PageUp: name = "PgUp"; break;
      case Qt::Key_PageDown: name = "PgDn"; break;
      case Qt::Key_Left: name = "Left"; break;
      case Qt::Key_Up: name = "Up"; break;
      case Qt::Key_Right: name = "Right"; break;
      case Qt::Key_Down: name = "Down"; break;
      // Also reached when a modifier key is pressed alone; IsShortCut refuses the empty text.
      default: return {};
    }
  }
  std::string text;
  if (mods & Qt::ShiftModifier) text += "Shift+";
  if (mods & Qt::ControlModifier) text += "Ctrl+";
  if (mods & Qt::AltModifier) text += "Alt+";
  return text + name;
}

namespace {

// Rides on the control; forgets a menu that has gone.
class MenuRef : public QObject {
 public:
  explicit MenuRef(QWidget* owner) : QObject(owner) { setObjectName(QString::fromLatin1(kPopupRefName)); }
  QPointer<PopupMenu> menu;
};

MenuRef* refOf(const QWidget* w) {
  // Direct children only, or a nested control's menu would be taken for this widget's own.
  return w->findChild<MenuRef*>(QString::fromLatin1(kPopupRefName), Qt::FindDirectChildrenOnly);
}

}  // namespace

void setPopupMenu(QWidget* w, PopupMenu* menu) {
  MenuRef* ref = refOf(w);
  // One reference per widget is made on first use and then reused; a null menu just empties it. As
  // a child it is deleted with the widget.
  if (!ref) ref = new MenuRef(w);
  ref->menu = menu;
}

PopupMenu* popupMenuOf(const QWidget* w) {
  const MenuRef* ref = refOf(w);
  // Null as well once the menu has been deleted, since the QPointer clears itself.
  return ref ? ref->menu.data() : nullptr;
}

}  // namespace vcl
