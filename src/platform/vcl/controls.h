// Standard controls of the form layer over Qt widgets. Each event is a
// std::function called through vcl::guarded, so no exception reaches Qt.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyledItemDelegate>

#include <functional>
#include <string>

#include "platform/vcl/graphics.h"
#include "platform/vcl/look.h"

namespace vcl {

// Shift state of VCL's events.
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = unsigned;
enum class MouseButton { Left, Right, Middle };

// Windows virtual-key codes.
constexpr int VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18, VK_ESCAPE = 27, VK_F1 = 0x70;
int virtualKey(int qtKey);
TShiftState shiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = Qt::NoButton);

using NotifyEvent = std::function<void()>;
using KeyEvent = std::function<void(int key, TShiftState shift)>;
using MouseEvent = std::function<void(MouseButton button, TShiftState shift, int x, int y)>;

// Runs an event if set, through the guard.
void fire(const NotifyEvent& e);

// A tool tip that shows text as it stands. Qt takes a tool tip that looks
// like markup for rich text, and a tool's report quotes names from an
// archive.
void setPlainToolTip(QWidget* w, const std::string& text);

// The lines of text that a word-wrapped box of this size shows in this font:
// only lines that fit whole; when the text needs more than fit, the last one
// shown is shortened to end in an ellipsis. A word wider than the box is
// broken where it must be.
QStringList wholeLines(const QString& text, const QFont& font, QSize box);

class Label : public QLabel {
  Q_OBJECT
 public:
  explicit Label(QWidget* parent = nullptr);
  void setCaption(const std::string& text);
  std::string caption() const;
  void setFontColor(TColor c);
  // Word-wrapped, showing wholeLines() of the caption: no sliver of a line
  // that does not fit, and a visible sign that the text goes on.
  void setWholeLines(bool on);
  QStringList shownLines() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  // A click on a label is the label's: Qt would hand it on to the parent.
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  bool wholeLines_ = false;
};

class Edit : public QLineEdit {
  Q_OBJECT
 public:
  explicit Edit(QWidget* parent = nullptr);
  TColor Color() const { return color_; }
  void setColor(TColor c);
  std::string Text() const;
  void setText(const std::string& text);

  NotifyEvent onEnter, onClick;
  KeyEvent onKeyDown, onKeyUp;

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  TColor color_ = clWindow;
};

class Memo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit Memo(QWidget* parent = nullptr);
  void setLines(const std::string& text);
  std::string Text() const;
};

class Image : public QLabel {
  Q_OBJECT
 public:
  explicit Image(QWidget* parent = nullptr);
  void setPicture(const QPixmap& pm);
  NotifyEvent onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

class Button : public QPushButton {
  Q_OBJECT
 public:
  explicit Button(QWidget* parent = nullptr);
  void setCaption(const std::string& text);
  std::string caption() const;
  NotifyEvent onClick;
  MouseEvent onMouseDown;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

// A push button with a 16 x 16 glyph and its greyed twin for the disabled state.
class BitBtn : public Button {
  Q_OBJECT
 public:
  explicit BitBtn(QWidget* parent = nullptr);
  void setGlyph(const QPixmap& normal, const QPixmap& disabled);
};

// Checking a check box or a radio button from code runs its click, as on
// the old platform; a click of the operator runs it too.
class CheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit CheckBox(QWidget* parent = nullptr);
  void setCheckedByProgram(bool on);
  NotifyEvent onClick;
};

class RadioButton : public QRadioButton {
  Q_OBJECT
 public:
  explicit RadioButton(QWidget* parent = nullptr);
  // Runs the click when the button becomes checked.
  void setCheckedByProgram(bool on);
  NotifyEvent onClick;

 protected:
  // The whole area takes the click, as on the old platform; Qt only the
  // circle and the caption.
  bool hitButton(const QPoint& pos) const override;
};

enum class Bevel { None, Lowered, Raised };

// A panel: optional single-line border, outer and inner bevels, a colour.
class Panel : public QWidget {
  Q_OBJECT
 public:
  explicit Panel(QWidget* parent = nullptr);
  void setColor(TColor c);
  TColor Color() const { return color_; }
  void setBevels(Bevel outer, Bevel inner, int bevelWidth, int borderWidth = 0);
  void setSingleBorder(bool on);
  // Where client coordinate (0, 0) lies inside the widget.
  QPoint clientOrigin() const { return single_ ? QPoint(1, 1) : QPoint(0, 0); }
  NotifyEvent onClick;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TColor color_ = clBtnFace;
  Bevel outer_ = Bevel::Raised, inner_ = Bevel::None;
  int bevelWidth_ = 1, borderWidth_ = 0;
  bool single_ = false;
};

// List box: sorted without regard to case, fixed rows, items flowing down and
// then into the next column when Columns > 0, type-ahead by first letter.
class ListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit ListBox(QWidget* parent = nullptr);

  void Clear();
  // Inserted in order; a text equal to others goes after them.
  void Add(const std::string& text);
  // The order of the entries: without regard to case.
  static bool sortsBefore(const QString& a, const QString& b);
  int Count() const { return count(); }
  std::string Item(int i) const;
  int ItemIndex() const { return currentRow(); }
  void setItemIndex(int i);
  std::string selectedText() const;

  int Columns() const { return columns_; }
  void setColumns(int n);
  void setItemHeight(int h);
  int ItemHeight() const { return itemHeight_; }
  // Left edge of the text inside its cell.
  static constexpr int kTextIndent = 2;

  NotifyEvent onClick, onDblClick;
  KeyEvent onKeyDown, onKeyUp;
  MouseEvent onMouseUp;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void updateGrid();
  void userChanged();
  int columns_ = 0;
  int itemHeight_ = 16;
  bool programmatic_ = false;
};

}  // namespace vcl
