// A form: a fixed-size top-level window whose keys and right-button presses
// reach context menus first, as on the old platform.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>


class QKeyEvent;

namespace vcl {

class PopupMenu;

class Form : public QWidget {
  Q_OBJECT
 public:
  explicit Form(QWidget* parent = nullptr);

  void setCaption(const std::string& caption);
  // Single: a window with a minimize button; Dialog: a dialog frame with
  // neither minimize nor maximize.
  enum class BorderStyle { Single, Dialog };
  // Fixed client area; never maximized.
  void setFixedClientSize(int width, int height, BorderStyle style = BorderStyle::Single);
  // The window's outer top-left corner on the screen when it first shows;
  // without one the window is centred on its screen.
  void setDesignedPosition(QPoint topLeft) { designedPos_ = topLeft; }

  // Enter presses it while it is visible and no other button has the focus.
  void setDefaultButton(QPushButton* b) { defaultButton_ = b; }
  QPushButton* defaultButton() const { return defaultButton_; }
  // Esc presses it while it is visible and enabled, whatever has the focus.
  void setCancelButton(QPushButton* b) { cancelButton_ = b; }
  QPushButton* cancelButton() const { return cancelButton_; }

  // The control that has (or gets, when the window becomes active) the focus.
  void setActiveControl(QWidget* w);

  // The window's own context menu (none or a menu).
  void setPopupMenu(PopupMenu* menu);
  PopupMenu* popupMenu() const;

  // Shortcut rule: from the focused control outwards to the form, the first
  // carried menu with an item of exactly this shortcut runs it. Then Enter
  // presses the default button, and Esc the cancel button. True when the
  // key was taken.
  bool routeKey(QWidget* focused, QKeyEvent* e);
  // Right-button rule: from the control under the pointer outwards, the
  // first carried menu opens at the pointer. True when a menu was found.
  bool routeRightPress(QWidget* target, QPoint screenPos);
  // The first carried menu from w outwards to this form.
  PopupMenu* menuFor(QWidget* w) const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QPointer<QPushButton> defaultButton_;
  QPointer<QPushButton> cancelButton_;
  std::optional<QPoint> designedPos_;
  bool shownOnce_ = false;
};

}  // namespace vcl
