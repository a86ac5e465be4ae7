// Popup menus with items that answer their shortcut text even while hidden.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace vcl {

struct MenuItem {
  std::string name;
  std::string caption;   // "-" is a separator
  std::string shortCut;  // text such as "Shift+Ctrl+Enter"; empty for none
  bool visible = true;
  bool enabled = true;
  std::function<void()> onClick;
};

class PopupMenu : public QObject {
  Q_OBJECT
 public:
  explicit PopupMenu(QObject* owner = nullptr);

  MenuItem& add(MenuItem item);
  const std::vector<std::unique_ptr<MenuItem>>& items() const { return items_; }
  MenuItem* find(const std::string& name) const;
  // The items a popup would show, in order.
  std::vector<MenuItem*> shownItems() const;

  // Runs the action of the item whose shortcut text equals shortCut exactly,
  // hidden or not; false when none has it.
  bool IsShortCut(const std::string& shortCut);

  // Runs onPopup, then shows the visible items at a screen point and runs
  // the chosen item.
  void Popup(QPoint screenPos);
  std::function<void()> onPopup;

  // Tests answer popups instead of the modal menu: the hook gets the menu
  // and the point and returns the item chosen (or nullptr).
  using PopupHook = std::function<MenuItem*(PopupMenu& menu, QPoint screenPos)>;
  static void setPopupHookForTesting(PopupHook hook);

 private:
  std::vector<std::unique_ptr<MenuItem>> items_;
};

// The shortcut text of a Qt key with its modifiers, as the old platform
// spelled it: "Shift+", "Ctrl+", "Alt+", then the key's name. Empty when the
// key has no name.
std::string shortCutText(int qtKey, Qt::KeyboardModifiers mods);

// The context menu a control carries (none by default).
void setPopupMenu(QWidget* w, PopupMenu* menu);
PopupMenu* popupMenuOf(const QWidget* w);

}  // namespace vcl
