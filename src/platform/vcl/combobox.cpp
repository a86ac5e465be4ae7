#include "platform/vcl/combobox.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QStyledItemDelegate>

namespace vcl {

namespace {

// Rows of one fixed height, whatever the font asks for.
class FixedRowDelegate : public QStyledItemDelegate {
 public:
  explicit FixedRowDelegate(ComboBox* owner) : QStyledItemDelegate(owner), owner_(owner) {}
  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    return QSize(QStyledItemDelegate::sizeHint(opt, idx).width(), owner_->ItemHeight());
  }

 private:
  const ComboBox* owner_;
};

}  // namespace

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Typing never adds an item, and items keep the order they were added in.
  setInsertPolicy(QComboBox::NoInsert);
  setDuplicatesEnabled(true);
  setCompleter(nullptr);
  setItemDelegate(new FixedRowDelegate(this));
  setDropDownCount(8);
  connect(this, &QComboBox::activated, this, [this](int) {
    fire(onClick);
    fire(onChange);
  });
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) { fire(onChange); });
}

void ComboBox::Add(const std::string& text) {
  // Adding an item leaves the text and the selection as they were.
  const QString shown = currentText();
  const int index = currentIndex();
  addItem(QString::fromStdString(text));
  if (currentIndex() != index) {
    setCurrentIndex(index);
    setEditText(shown);
  }
}

std::string ComboBox::Item(int i) const { return i >= 0 && i < count() ? itemText(i).toStdString() : std::string(); }

std::string ComboBox::Text() const { return currentText().toStdString(); }

void ComboBox::setText(const std::string& text) { setEditText(QString::fromStdString(text)); }

void ComboBox::setItemHeight(int h) {
  itemHeight_ = std::max(1, h);
  if (view()) view()->doItemsLayout();
}

}  // namespace vcl
