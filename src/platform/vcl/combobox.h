// A drop-down combo box: a text part and an unsorted list of items that
// drops down below it.
#pragma once

#include <QComboBox>

#include <string>

#include "platform/vcl/controls.h"

namespace vcl {

class ComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit ComboBox(QWidget* parent = nullptr);

  void Add(const std::string& text);
  int Count() const { return count(); }
  std::string Item(int i) const;

  std::string Text() const;
  // Setting the text from code runs no event.
  void setText(const std::string& text);

  // Rows the drop-down shows before it scrolls, and their height in pixels.
  void setDropDownCount(int rows) { setMaxVisibleItems(rows); }
  int DropDownCount() const { return maxVisibleItems(); }
  void setItemHeight(int h);
  int ItemHeight() const { return itemHeight_; }

  // A pick from the list runs onClick, then onChange with the item as the
  // text; an edit of the operator runs onChange.
  NotifyEvent onChange, onClick;

 private:
  int itemHeight_ = 13;
};

}  // namespace vcl
