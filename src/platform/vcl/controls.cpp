/*
 * Gives Qt's widgets the events, colours and drawing of an older platform's controls. A Qt event
 * or signal reaches an override or lambda, which translates keys, buttons and modifiers and calls
 * the handler through fire, fireKey or fireMouse; all three go through guarded, so an exception in
 * a handler is shown and does not unwind into Qt. Changes made by code are kept apart from the
 * operator's: the list box raises programmatic_ around them, while the check box and radio button
 * have a setter that runs onClick itself. The list box recomputes its whole layout in updateGrid
 * whenever its size, columns or row height change.
 */
#include "platform/vcl/controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>

#include "platform/vcl/application.h"

namespace vcl {

// Qt gives a letter the same code with or without Shift, so "c" and "C" both come out as 'A' + 2 =
// 67. A key without a counterpart gives 0, and its handler is still called, with that 0.
int virtualKey(int k) {
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
  }
}

// Modifiers and held mouse buttons share one set of bits, so a handler can test for Ctrl and the
// left button in the same value.
TShiftState shiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (mods & Qt::ShiftModifier) s |= ssShift;
  if (mods & Qt::ControlModifier) s |= ssCtrl;
  if (mods & Qt::AltModifier) s |= ssAlt;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// An event nobody has set is an empty function, and calling it would throw; it is passed over
// instead.
void fire(const NotifyEvent& e) {
  if (e) guarded(e);
}

// Qt guesses whether a tip is markup, so a text such as "<b>" would lose its brackets if passed as
// it is. An empty text stays empty, which tells Qt to show no tip.
void setPlainToolTip(QWidget* w, const std::string& text) {
  const QString plain = QString::fromStdString(text);
  // Escaped and with its blanks kept, it reads as typed; unwrapped, as before.
  w->setToolTip(plain.isEmpty() ? plain : Qt::convertFromPlainText(plain, Qt::WhiteSpacePre));
}

namespace {

// The handler gets copies of the key and the shift state, so it cannot swallow the key: the caller
// goes on with its own handling afterwards.
void fireKey(const KeyEvent& ev, QKeyEvent* e) {
  if (!ev) return;
  const int key = virtualKey(e->key());
  const TShiftState shift = shiftState(e->modifiers());
  guarded([&] { ev(key, shift); });
}

// Every button but the right and middle ones counts as the left.
MouseButton toButton(Qt::MouseButton b) {
  if (b == Qt::RightButton) return MouseButton::Right;
  if (b == Qt::MiddleButton) return MouseButton::Middle;
  return MouseButton::Left;
}

// button() is the one that caused the event, buttons() those held now. Letting go of the left
// button alone therefore reports Left, but without ssLeft in the shift state.
void fireMouse(const MouseEvent& ev, QMouseEvent* e) {
  if (!ev) return;
  const QPoint p = e->position().toPoint();
  guarded([&] { ev(toButton(e->button()), shiftState(e->modifiers(), e->buttons()), p.x(), p.y()); });
}

}  // namespace

// ---------------------------------------------------------------- Label
Label::Label(QWidget* parent) : QLabel(parent) {
  setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFocusPolicy(Qt::NoFocus);
  // Otherwise QLabel would guess the format, and a caption holding tags would be shown as markup.
  setTextFormat(Qt::PlainText);
}

void Label::setCaption(const std::string& text) { setText(QString::fromStdString(text)); }
std::string Label::caption() const { return text().toStdString(); }

void Label::setFontColor(TColor c) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, toQColor(c));
  setPalette(pal);
}

// Breaks the text into as many lines as fit the box whole, so none is cut through at the bottom. A
// box 40 pixels high with a 13 pixel font holds 40 / 13 = 3 lines; a box too low for one line
// gives an empty list.
QStringList wholeLines(const QString& text, const QFont& font, QSize box) {
  const QFontMetrics fm(font);
  const int fit = fm.height() > 0 ? box.height() / fm.height() : 0;
  if (fit <= 0 || box.width() <= 0) return {};
  QString flat = text;
  // QTextLayout starts a new line at a line separator, not at '\n'. One character replaces one, so
  // positions in the layout are positions in flat.
  flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(flat, font);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(box.width());
    // With room for 3 lines, making a fourth shows that the text overflows. The third is then
    // replaced by everything from its start onwards, joined into one line and ended with an
    // ellipsis where it is too wide. Text that just fills the box does not get here.
    if (lines.size() == fit) {
      // One line too many: the last whole line takes the rest, shortened.
      const QTextLine last = layout.lineAt(fit - 1);
      QString rest = flat.mid(last.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      lines.back() = fm.elidedText(rest.simplified(), Qt::ElideRight, box.width());
      break;
    }
    // The separator and the blank at a wrap belong to the layout's line but would shift
    // right-aligned or centred text.
    lines.append(flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
  }
  layout.endLayout();
  return lines;
}

void Label::setWholeLines(bool on) {
  wholeLines_ = on;
  setWordWrap(on);
  update();
}

// Worked out anew at each call, so a new size, font or text needs no cache cleared; paintEvent
// draws just these lines.
QStringList Label::shownLines() const { return wholeLines(text(), font(), contentsRect().size()); }

void Label::paintEvent(QPaintEvent* e) {
  if (!wholeLines_) return QLabel::paintEvent(e);
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(foregroundRole()));
  const QRect box = contentsRect();
  const int h = QFontMetrics(font()).height();
  int y = box.top();
  for (const QString& line : shownLines()) {
    p.drawText(QRect(box.left(), y, box.width(), h), (alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop, line);
    y += h;
  }
}

// Accepting the mouse events ends them here. Ignored, they would go on to the parent, and a click
// on a label would run the onClick of the panel beneath it.
void Label::mousePressEvent(QMouseEvent* e) { e->accept(); }
void Label::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void Label::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

// ---------------------------------------------------------------- Edit
Edit::Edit(QWidget* parent) : QLineEdit(parent) { setColor(clWindow); }

void Edit::setColor(TColor c) {
  color_ = c;
  QPalette pal = palette();
  const QColor q = toQColor(c);
  // All three groups are set, so the colour stays when the window loses the focus or the field is
  // disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) pal.setColor(group, QPalette::Base, q);
  setPalette(pal);
}

std::string Edit::Text() const { return text().toStdString(); }
void Edit::setText(const std::string& t) { QLineEdit::setText(QString::fromStdString(t)); }

void Edit::focusInEvent(QFocusEvent* e) {
  // Qt's own handling goes first, so the handler finds the field already focused.
  QLineEdit::focusInEvent(e);
  // Entering is a move of the focus inside the window; getting the window
  // back, or a closed popup handing the focus back, is not.
  if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) fire(onEnter);
}

void Edit::mouseReleaseEvent(QMouseEvent* e) {
  QLineEdit::mouseReleaseEvent(e);
  // Letting go outside the field is no click, even if the press began inside it.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) fire(onClick);
}

void Edit::keyPressEvent(QKeyEvent* e) {
  // Before Qt handles the key: onKeyDown still sees the old text, while onKeyUp comes after the
  // change.
  fireKey(onKeyDown, e);
  QLineEdit::keyPressEvent(e);
}

void Edit::keyReleaseEvent(QKeyEvent* e) {
  fireKey(onKeyUp, e);
  QLineEdit::keyReleaseEvent(e);
}

// ---------------------------------------------------------------- Memo
Memo::Memo(QWidget* parent) : QPlainTextEdit(parent) { setTabChangesFocus(true); }

void Memo::setLines(const std::string& text) { setPlainText(QString::fromStdString(text)); }
std::string Memo::Text() const { return toPlainText().toStdString(); }

// ---------------------------------------------------------------- Image
Image::Image(QWidget* parent) : QLabel(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// The control takes the picture's size, so code that wants another size must set it after this
// call.
void Image::setPicture(const QPixmap& pm) {
  setPixmap(pm);
  resize(pm.size());
}

void Image::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) fire(onClick);
}

// ---------------------------------------------------------------- buttons
Button::Button(QWidget* parent) : QPushButton(parent) {
  // Enter presses the focused button, as on the old platform.
  setAutoDefault(true);
  // clicked also comes when the keyboard or click() presses the button, so onClick runs for those
  // too.
  connect(this, &QPushButton::clicked, this, [this] { fire(onClick); });
}

void Button::setCaption(const std::string& text) { setText(QString::fromStdString(text)); }
std::string Button::caption() const { return text().toStdString(); }

void Button::mousePressEvent(QMouseEvent* e) {
  // Runs ahead of Qt's handling, so onMouseDown comes before the onClick of the same press.
  fireMouse(onMouseDown, e);
  QPushButton::mousePressEvent(e);
}

void Button::keyPressEvent(QKeyEvent* e) {
  // Only a plain Enter presses a button; Qt would take Ctrl+Enter as well.
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (enter && (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
    // An ignored key goes on to the parent widget, which can still use it as a shortcut.
    e->ignore();
    return;
  }
  QPushButton::keyPressEvent(e);
}

BitBtn::BitBtn(QWidget* parent) : Button(parent) { setIconSize(QSize(16, 16)); }

void BitBtn::setGlyph(const QPixmap& normal, const QPixmap& disabled) {
  QIcon icon;
  icon.addPixmap(normal, QIcon::Normal);
  icon.addPixmap(normal, QIcon::Active);
  // Without a pixmap of its own for this state, Qt would derive a greyed one from the normal
  // glyph.
  icon.addPixmap(disabled, QIcon::Disabled);
  setIcon(icon);
}

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
  connect(this, &QCheckBox::clicked, this, [this] { fire(onClick); });
}

// setChecked emits toggled but not clicked, so onClick has to be run here and does not run twice.
// Setting the state it already has runs nothing.
void CheckBox::setCheckedByProgram(bool on) {
  if (on == isChecked()) return;
  setChecked(on);
  fire(onClick);
}

RadioButton::RadioButton(QWidget* parent) : QRadioButton(parent) {
  connect(this, &QRadioButton::clicked, this, [this] { fire(onClick); });
}

// Checking runs onClick, clearing does not. The button of the group that loses its mark runs
// nothing either, since its onClick hangs on clicked.
void RadioButton::setCheckedByProgram(bool on) {
  if (on == isChecked()) return;
  if (on) {
    setChecked(true);
    fire(onClick);
    return;
  }
  // Qt keeps the last checked button of a group checked; code may clear it.
  setAutoExclusive(false);
  setChecked(false);
  // Left off, a later pick of this button would no longer clear the others of its group.
  setAutoExclusive(true);
}

// The whole area takes the click, not just the mark and the text as in Qt.
bool RadioButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// ---------------------------------------------------------------- Panel
Panel::Panel(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void Panel::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) fire(onClick);
}

void Panel::setColor(TColor c) {
  color_ = c;
  update();
}

void Panel::setBevels(Bevel outer, Bevel inner, int bevelWidth, int borderWidth) {
  outer_ = outer;
  inner_ = inner;
  bevelWidth_ = bevelWidth;
  borderWidth_ = borderWidth;
  update();
}

void Panel::setSingleBorder(bool on) {
  single_ = on;
  update();
}

namespace {

// Draws width rings inside r: top and left in top, bottom and right in
// bottom; r shrinks by width on every side.
void frame3D(QPainter& p, QRect& r, const QColor& top, const QColor& bottom, int width) {
  // Stops early when nothing is left of r, so a width too large for the panel does no harm. Two
  // rings turn a 10 by 10 rectangle into 6 by 6. The bottom colour is drawn second and so takes
  // the two corners both colours share.
  for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
    p.setPen(top);
    p.drawLine(r.left(), r.bottom(), r.left(), r.top());
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.setPen(bottom);
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
    r.adjust(1, 1, -1, -1);
  }
}

// A raised bevel is light at the top left and dark at the bottom right; the sunken one swaps them.
// None returns without shrinking r, so it takes no room.
void bevel(QPainter& p, QRect& r, Bevel b, int width) {
  if (b == Bevel::None) return;
  const QColor light = toQColor(clBtnHighlight), dark = toQColor(clBtnShadow);
  frame3D(p, r, b == Bevel::Raised ? light : dark, b == Bevel::Raised ? dark : light, width);
}

}  // namespace

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  if (single_) {
    p.setPen(Qt::black);
    // A one pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1 to
    // keep the right and bottom lines inside.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
  }
  const QColor face = toQColor(color_);
  // Worked from the outside in, each step shrinking r for the next, so the order is the look. A
  // 100 by 40 panel with the single border, two bevels of 1 and a border of 2 goes to 98 by 38, 96
  // by 36, 92 by 32 and 90 by 30, which is then filled.
  bevel(p, r, outer_, bevelWidth_);
  frame3D(p, r, face, face, borderWidth_);
  bevel(p, r, inner_, bevelWidth_);
  p.fillRect(r, face);
}

// ---------------------------------------------------------------- ListBox
namespace {

// Plain text 2 pixels from the cell's left edge, the cell highlighted when selected.
class ItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    p->save();
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette& pal = opt.palette;
    // The active colours are used on purpose of the state: the selection looks the same when the
    // list has lost the focus.
    if (selected) p->fillRect(opt.rect, pal.color(QPalette::Active, QPalette::Highlight));
    p->setPen(selected ? pal.color(QPalette::Active, QPalette::HighlightedText) : pal.color(QPalette::Text));
    p->setFont(opt.font);
    p->setClipRect(opt.rect);
    const QRect textRect = opt.rect.adjusted(ListBox::kTextIndent, 0, 0, 0);
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, idx.data().toString());
    if ((opt.state & QStyle::State_HasFocus) && (opt.state & QStyle::State_Selected)) {
      QPen pen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine);
      p->setPen(pen);
      p->drawRect(opt.rect.adjusted(0, 0, -1, -1));
    }
    // The view paints its other rows with the same painter; the clip and pen set here must not
    // carry over to them.
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex&) const override {
    // The cast holds because the ListBox constructor passes itself as parent; this delegate must
    // not be given to another kind of widget.
    auto* lb = static_cast<const ListBox*>(parent());
    return QSize(opt.rect.width() > 0 ? opt.rect.width() : 64, lb->ItemHeight());
  }
};

}  // namespace

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new ItemDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setTextElideMode(Qt::ElideNone);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setResizeMode(QListView::Adjust);
  setFocusPolicy(Qt::StrongFocus);
  // The selection, not the caret: focusing the list moves the current item
  // without selecting it, and a mouse press moves it before it selects.
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    // A selection made by code, or one that became empty, is no click of the operator.
    if (!programmatic_ && !selectedItems().isEmpty()) userChanged();
  });
  updateGrid();
}

void ListBox::userChanged() { fire(onClick); }

void ListBox::Clear() {
  // Emptying the list changes the selection too; the flag keeps that from reaching onClick.
  programmatic_ = true;
  clear();
  programmatic_ = false;
  updateGrid();
}

// Texts that differ in case alone are equal here: neither sorts before the other.
bool ListBox::sortsBefore(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

void ListBox::Add(const std::string& s) {
  const QString text = QString::fromStdString(s);
  // Sorted insert; equal texts keep their order of arrival.
  int lo = 0, hi = count();
  // Finds the place after the last text that does not sort later. With "alpha", "Beta", "beta" in
  // the list, "BETA" moves lo from 0 to 2 and then to 3, so it goes last. This relies on the list
  // being in order already.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (!sortsBefore(text, item(mid)->text()))
      lo = mid + 1;
    else
      hi = mid;
  }
  programmatic_ = true;
  auto* it = new QListWidgetItem(text);
  it->setSizeHint(QSize(gridSize().width() > 0 ? gridSize().width() : 64, itemHeight_));
  insertItem(lo, it);
  programmatic_ = false;
  // With several columns the number of items decides whether the scroll bar is shown; a single
  // column leaves that to Qt.
  if (columns_ > 0) updateGrid();
}

// Qt returns null for a row outside the list, which becomes an empty string.
std::string ListBox::Item(int i) const {
  auto* it = item(i);
  return it ? it->text().toStdString() : std::string();
}

// Selects without running onClick. A negative index leaves nothing selected.
void ListBox::setItemIndex(int i) {
  programmatic_ = true;
  setCurrentRow(i);
  if (i < 0) clearSelection();
  programmatic_ = false;
}

// Reads the selection and not the current row, since the caret can stand on an entry that is not
// selected.
std::string ListBox::selectedText() const {
  const auto sel = selectedItems();
  return sel.isEmpty() ? std::string() : sel.front()->text().toStdString();
}

void ListBox::setColumns(int n) {
  // 0 or less means a plain list of one column.
  columns_ = std::max(0, n);
  updateGrid();
}

void ListBox::setItemHeight(int h) {
  itemHeight_ = h;
  updateGrid();
}

void ListBox::updateGrid() {
  if (columns_ > 0) {
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar only when the columns overflow, so that a list that fits
    // keeps every row (Qt would keep room for a bar that may come).
    const int rows = std::max(1, (height() - 2 * frameWidth()) / itemHeight_);
    // At height 104 with a 2 pixel frame and rows of 13, 100 / 13 gives 7 rows. Three columns then
    // hold 21 items, and the 22nd brings the bar.
    setHorizontalScrollBarPolicy(count() > rows * columns_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The column width of a multi-column list box of the old platform.
    const int colWidth = std::max(1, (width() + columns_ - 3) / columns_);
    // A list 200 pixels wide with 3 columns gives (200 + 3 - 3) / 3 = 66 pixels a column.
    setGridSize(QSize(colWidth, itemHeight_));
  } else {
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setGridSize(QSize(std::max(1, viewport()->width()), itemHeight_));
  }
  // Items carry a size of their own from when they were added, so a new grid must be written to
  // each of them.
  for (int i = 0; i < count(); ++i) item(i)->setSizeHint(gridSize());
  doItemsLayout();
}

void ListBox::resizeEvent(QResizeEvent* e) {
  QListWidget::resizeEvent(e);
  // After Qt's handling, because the single column's width is read from the viewport, which has
  // its new size by then.
  updateGrid();
}

void ListBox::keyPressEvent(QKeyEvent* e) {
  // First of all, so onKeyDown hears even the keys that the branches below keep from Qt. Whatever
  // it does to the list is seen by the checks that follow.
  fireKey(onKeyDown, e);
  // With nothing selected the first Down selects the first entry. Qt would
  // step on from the caret that focusing the list left on it, one too far.
  const bool moveOnly = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  if (e->key() == Qt::Key_Down && !moveOnly && count() > 0 && selectedItems().isEmpty()) {
    // Selects the entry even where the caret already stands on it, and onClick follows through the
    // selection signal.
    setCurrentRow(0);
    scrollToItem(item(0));
    e->accept();
    return;
  }
  const QString t = e->text();
  const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  // Blanks are left out, so Space keeps its meaning in Qt.
  if (plain && t.size() == 1 && t[0].isPrint() && !t[0].isSpace() && count() > 0) {
    // Type-ahead: the next item after the current one that starts with the letter.
    const QChar c = t[0].toCaseFolded();
    const int start = currentRow();
    // Goes once round the list and ends on the current item. With 5 items and row 3 current, i
    // runs 4, 0, 1, 2, 3; with no current row (-1) it begins at 0.
    for (int step = 1; step <= count(); ++step) {
      const int i = (std::max(start, -1) + step + count()) % count();
      const QString s = item(i)->text();
      if (!s.isEmpty() && s[0].toCaseFolded() == c) {
        // When the only match is selected already, setting it again would change nothing and send
        // no signal, so the click is reported directly.
        if (i != start || !item(i)->isSelected())
          setCurrentRow(i);
        else
          userChanged();
        scrollToItem(item(i));
        break;
      }
    }
    // Accepted without a match as well, so Qt's own keyboard search does not run beside this one.
    e->accept();
    return;
  }
  // Focusing the list leaves the caret on the first entry; a refill while
  // it has the focus leaves none, and Qt would go from nowhere to the first
  // entry where End or PageDown should go on from there.
  if (!currentIndex().isValid() && count() > 0)
    selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
  QListWidget::keyPressEvent(e);
}

void ListBox::keyReleaseEvent(QKeyEvent* e) {
  fireKey(onKeyUp, e);
  QListWidget::keyReleaseEvent(e);
}

void ListBox::mousePressEvent(QMouseEvent* e) {
  // Read before Qt's handling, which moves the current row to the item pressed.
  const int before = currentRow();
  QListWidget::mousePressEvent(e);
  // A click on the item already selected is a click all the same.
  if (e->button() == Qt::LeftButton) {
    auto* it = itemAt(e->position().toPoint());
    if (it && row(it) == before && currentRow() == before) userChanged();
  }
}

void ListBox::mouseReleaseEvent(QMouseEvent* e) {
  QListWidget::mouseReleaseEvent(e);
  // After Qt's handling, so onMouseUp sees the selection as the click left it.
  fireMouse(onMouseUp, e);
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidget::mouseDoubleClickEvent(e);
  if (e->button() == Qt::LeftButton) fire(onDblClick);
}

}  // namespace vcl
