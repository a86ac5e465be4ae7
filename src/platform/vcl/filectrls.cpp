/*
 * A folder list and a drive box work together as a DOS-style folder picker. The list shows the
 * path to the current folder and its subfolders; opening a row or switching the drive leads to
 * setDirectory, which enters the folder through dos::ChDir, reads back where it ended up, rebuilds
 * the rows and then runs onChange. A drive box with a list attached lets the list do the switching
 * and adopts its drive if the switch fails. It keeps the last announced drive in reported_, so
 * nested handlers do not announce the same change twice.
 */
#include "platform/vcl/filectrls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

#include "platform/dos/dos.h"

namespace vcl {

namespace {

// Each row carries its full path, its depth and its open flag beside the text. Rows are opened by
// the stored path, which keeps the spelling of hostForm_, while the text shown is lowered.
constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kOpenRole = Qt::UserRole + 2;
constexpr int kGlyphWidth = 16;

// Changes only the letters A to Z, whatever the locale: 'C' is 67 and becomes 99, 'c'. Drive
// letters are brought to this form before they are compared.
char lowerLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool hasDrive(const std::string& p) { return p.size() >= 2 && p[1] == ':'; }

// An empty name returns the base itself, so a bare "d:" ends up as that drive's folder. A root
// already ends in its separator and gets no second one: "c:\" and "work" give "c:\work".
std::string joinDos(const std::string& base, const std::string& name) {
  if (name.empty()) return base;
  if (!base.empty() && base.back() == '\\') return base + name;
  return base + "\\" + name;
}

// A drive root keeps its backslash; any other folder loses a trailing one.
std::string dropTrailingSlash(std::string p) {
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

// Folder glyphs in the old style: an open folder for the path rows, a closed
// one for the subfolders.
void drawFolder(QPainter* p, const QRect& cell, bool open) {
  const int x = cell.left() + 1;
  // The drawing is 10 pixels high and centred: a cell of 16 leaves 3 pixels above it.
  const int y = cell.top() + (cell.height() - 10) / 2;
  const QColor outline(0x80, 0x80, 0x00), face(0xFF, 0xFF, 0x80), front(0xC0, 0xC0, 0x00);
  p->setPen(outline);
  p->setBrush(face);
  QPainterPath back;
  back.moveTo(x, y + 9);
  back.lineTo(x, y + 1);
  back.lineTo(x + 1, y);
  back.lineTo(x + 5, y);
  back.lineTo(x + 6, y + 2);
  back.lineTo(x + 12, y + 2);
  back.lineTo(x + 12, y + 9);
  back.closeSubpath();
  p->drawPath(back);
  if (open) {
    p->setBrush(front);
    QPolygon lid;
    lid << QPoint(x, y + 9) << QPoint(x + 3, y + 4) << QPoint(x + 14, y + 4) << QPoint(x + 12, y + 9);
    p->drawPolygon(lid);
  }
}

class DirItemDelegate : public QStyledItemDelegate {
 public:
  explicit DirItemDelegate(TDirectoryListBox* owner) : QStyledItemDelegate(owner), owner_(owner) {}

  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    p->save();
    p->setClipRect(opt.rect);
    const QPalette& pal = opt.palette;
    const int level = idx.data(kLevelRole).toInt();
    const QRect glyph(opt.rect.left() + 2 + level * TDirectoryListBox::kIndent, opt.rect.top(), kGlyphWidth,
                      opt.rect.height());
    drawFolder(p, glyph, idx.data(kOpenRole).toBool());
    const QString text = idx.data().toString();
    QRect textRect = opt.rect;
    // QRect::right() is the last pixel inside, so adding 3 leaves a gap of two. With level 0 the
    // glyph covers pixels 2 to 17 and the text rectangle starts at 20.
    textRect.setLeft(glyph.right() + 3);
    // Only the name is highlighted, not the whole row; the extra 4 pixels are a margin of 2 on
    // either side of the text.
    textRect.setWidth(opt.fontMetrics.horizontalAdvance(text) + 4);
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected) p->fillRect(textRect, pal.color(QPalette::Active, QPalette::Highlight));
    p->setPen(selected ? pal.color(QPalette::Active, QPalette::HighlightedText) : pal.color(QPalette::Text));
    p->setFont(opt.font);
    p->drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (selected && (opt.state & QStyle::State_HasFocus)) {
      p->setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
      p->setBrush(Qt::NoBrush);
      p->drawRect(textRect.adjusted(0, 0, -1, -1));
    }
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    const int level = idx.data(kLevelRole).toInt();
    // Has to follow the offsets in paint: after the glyph come a gap of 2 and the text with its 4
    // pixels of margin, 6 in all, and 7 leaves one to spare.
    const int w = 2 + level * TDirectoryListBox::kIndent + kGlyphWidth + 7 +
                  opt.fontMetrics.horizontalAdvance(idx.data().toString());
    return QSize(w, owner_->ItemHeight());
  }

 private:
  TDirectoryListBox* owner_;
};

}  // namespace

// ---------------------------------------------------------------- TDirectoryListBox
TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new DirItemDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setTextElideMode(Qt::ElideNone);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Starts at the process's working directory. hostForm_ is the spelling handed to the dos calls,
  // directory_ its lowered twin, and the two must change together.
  hostForm_ = dos::GetCurrentDir();
  directory_ = dos::lowerUnicode(hostForm_);
  rebuild();
}

void TDirectoryListBox::setItemHeight(int h) {
  itemHeight_ = std::max(1, h);
  updateGrid();
}

void TDirectoryListBox::updateGrid() {
  for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(std::max(1, viewport()->width()), itemHeight_));
  doItemsLayout();
}

void TDirectoryListBox::resizeEvent(QResizeEvent* e) {
  QListWidget::resizeEvent(e);
  updateGrid();
}

// A row that does not exist gives an empty path here and a level of -1 in rowLevel.
std::string TDirectoryListBox::rowPath(int row) const {
  auto* it = item(row);
  return it ? it->data(kPathRole).toString().toStdString() : std::string();
}

int TDirectoryListBox::rowLevel(int row) const {
  auto* it = item(row);
  return it ? it->data(kLevelRole).toInt() : -1;
}

// Builds the rows from hostForm_, which must be set beforehand. The old items are deleted, so no
// item pointer survives this call. No event is run; that is left to setDirectory.
void TDirectoryListBox::rebuild() {
  clear();
  const int width = std::max(1, viewport()->width());
  auto add = [&](const std::string& shown, const std::string& path, int level, bool open) {
    auto* it = new QListWidgetItem(QString::fromStdString(shown));
    it->setData(kPathRole, QString::fromStdString(path));
    it->setData(kLevelRole, level);
    it->setData(kOpenRole, open);
    it->setSizeHint(QSize(width, itemHeight_));
    addItem(it);
  };

  // The path rows: the root, then each folder down to the current one.
  std::string path = hostForm_.substr(0, std::min<std::size_t>(3, hostForm_.size()));
  add(dos::lowerUnicode(path), path, 0, true);
  int level = 0;
  std::size_t pos = 3;
  // Takes one folder name per turn. For "c:\work\lib" the first turn finds the separator at 7 and
  // adds "work" at level 1, the second starts at 8 and adds "lib" at level 2 with the full path. A
  // doubled separator yields an empty name and is skipped.
  while (pos < hostForm_.size()) {
    std::size_t end = hostForm_.find('\\', pos);
    if (end == std::string::npos) end = hostForm_.size();
    const std::string name = hostForm_.substr(pos, end - pos);
    if (!name.empty()) {
      path = joinDos(path, name);
      add(dos::lowerUnicode(name), path, ++level, true);
    }
    pos = end + 1;
  }
  // Marks the row of the folder shown, taken before the subfolders follow it. The highlight,
  // currentRow(), wanders as the user browses; this field stays.
  currentRow_ = count() - 1;

  // The subfolders; hidden and system folders stay out of the list.
  struct Sub {
    QString shown;
    std::string name;
  };
  std::vector<Sub> subs;
  dos::SearchRec rec;
  for (int rc = dos::FindFirst(joinDos(hostForm_, "*.*"), dos::faDirectory, rec); rc == 0; rc = dos::FindNext(rec)) {
    if (!(rec.Attr & dos::faDirectory) || rec.Name == "." || rec.Name == "..") continue;
    subs.push_back({QString::fromStdString(dos::lowerUnicode(rec.Name)), rec.Name});
  }
  dos::FindClose(rec);
  std::sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) {
    const int c = QString::compare(a.shown, b.shown, Qt::CaseInsensitive);
    // Two names that differ only in case look alike in the list, so the real name breaks the tie
    // and the order stays definite: "Docs" comes before "docs".
    return c != 0 ? c < 0 : a.name < b.name;
  });
  for (const Sub& s : subs) add(s.shown.toStdString(), joinDos(hostForm_, s.name), level + 1, false);

  setCurrentRow(currentRow_);
  if (auto* it = item(currentRow_)) scrollToItem(it);
}

// Returns true when the folder is the one shown at the end, even if it was shown before, and false
// with the list unchanged. onChange runs only when the list really moved.
bool TDirectoryListBox::setDirectory(const std::string& path) {
  if (path.empty()) return false;
  // Relative forms are taken from the folder shown, not from wherever the
  // working directory happens to be now.
  std::string full;
  if (hasDrive(path)) {
    const char letter = lowerLetter(path[0]);
    // A path like "c:lib", without a separator after the colon, is relative: with "c:\work" shown
    // it means "c:\work\lib". For another drive the folder remembered for that drive is the base.
    const std::string rest = path.substr(2);
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
      full = path;
    else
      full = joinDos(letter == Drive() ? hostForm_ : dos::GetDriveDir(letter), rest);
  } else if (path[0] == '\\' || path[0] == '/') {
    full = std::string{Drive(), ':'} + path;
  } else {
    full = joinDos(hostForm_, path);
  }
  full = dropTrailingSlash(full);
  if (dos::equalsNoCase(full, directory_)) return true;

  // Kept so that the two exits that do not move the list can put the working directory back.
  const std::string before = dos::GetCurrentDir();
  if (!dos::ChDir(full)) {
    // ChDir selects the drive even when the folder cannot be entered.
    dos::ChDir(before);
    return false;
  }
  // The name is read back and not taken from full, since entering the folder resolves parts such
  // as "..".
  const std::string now = dos::GetCurrentDir();
  if (dos::equalsNoCase(now, hostForm_)) {
    // Another spelling of the folder shown ("d:\work\..\work").
    dos::ChDir(before);
    return true;
  }
  // The order matters: rebuild reads hostForm_, and the handler of onChange must find the new
  // folder and rows in place.
  hostForm_ = now;
  directory_ = dos::lowerUnicode(now);
  rebuild();
  fire(onChange);
  return true;
}

// The change is made through setDirectory, which runs onChange. If the remembered folder cannot be
// entered, that attempt has restored the working directory before the root is tried.
bool TDirectoryListBox::setDrive(char letter) {
  letter = lowerLetter(letter);
  if (letter == Drive()) return true;
  if (!dos::driveUsable(letter)) return false;
  if (setDirectory(dos::GetDriveDir(letter))) return true;
  // The drive's remembered folder has gone: its root will do.
  return setDirectory(std::string{letter, ':', '\\'});
}

void TDirectoryListBox::openRow(int row) {
  if (row < 0 || row >= count()) return;
  if (row == currentRow_) return;
  // rowPath returns a copy, which matters because a successful setDirectory deletes the row's
  // item. On failure the highlight goes back to the folder shown.
  if (!setDirectory(rowPath(row))) setCurrentRow(currentRow_);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    openRow(currentRow());
    e->accept();
    return;
  }
  QListWidget::keyPressEvent(e);
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidget::mouseDoubleClickEvent(e);
  if (e->button() != Qt::LeftButton) return;
  if (auto* it = itemAt(e->position().toPoint())) openRow(row(it));
}

// ---------------------------------------------------------------- TDriveComboBox
TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  setInsertPolicy(QComboBox::NoInsert);
  // Must be set before BuildList, which tries to keep this drive selected.
  drive_ = dos::currentDrive();
  BuildList();
  connect(this, &QComboBox::activated, this, [this](int index) { picked(index); });
}

void TDriveComboBox::BuildList() {
  programmatic_ = true;
  clear();
  for (const dos::Drive& d : dos::drives()) {
    std::string text{d.letter, ':'};
    const std::size_t slash = d.folder.find_last_of('/');
    // The label shows only the last part of the folder: drive d on "/mnt/data" reads "d: [data]".
    // A folder of "/" leaves no name, and the letter stands alone.
    const std::string name = slash == std::string::npos ? d.folder : d.folder.substr(slash + 1);
    if (!name.empty()) text += " [" + name + "]";
    addItem(QString::fromStdString(text), QVariant(static_cast<int>(d.letter)));
  }
  programmatic_ = false;
  // Keeps the drive if it is still listed, then tries the list's drive, then the first entry, and
  // ends at 0 for an empty box. reported_ is set to match, so a rebuild runs no onChange.
  if (indexOf(drive_) < 0) drive_ = list_ ? list_->Drive() : 0;
  if (indexOf(drive_) < 0) drive_ = count() > 0 ? static_cast<char>(itemData(0).toInt()) : 0;
  reported_ = drive_;
  showDrive(drive_);
}

// A letter of 0 gives -1, which makes showDrive leave the box without a selection. The lookup uses
// an int because BuildList stored the letters as ints.
int TDriveComboBox::indexOf(char letter) const {
  return letter ? findData(QVariant(static_cast<int>(lowerLetter(letter)))) : -1;
}

void TDriveComboBox::showDrive(char letter) {
  programmatic_ = true;
  setCurrentIndex(indexOf(letter));
  programmatic_ = false;
}

// The box follows the list here, not the other way round, and runs no event. A null list leaves
// the drive as it is.
void TDriveComboBox::setDirList(TDirectoryListBox* list) {
  list_ = list;
  if (list && indexOf(list->Drive()) >= 0) drive_ = list->Drive();
  reported_ = drive_;
  showDrive(drive_);
}

void TDriveComboBox::picked(int index) {
  if (programmatic_ || index < 0) return;
  setDrive(static_cast<char>(itemData(index).toInt()));
}

bool TDriveComboBox::setDrive(char letter) {
  letter = lowerLetter(letter);
  bool ok = indexOf(letter) >= 0;
  if (ok) {
    if (list_) {
      // The list stays put when it already shows that drive.
      ok = list_->Drive() == letter || list_->setDrive(letter);
      // A failed switch may still find the list on another drive than the box; the box then
      // follows the list.
      if (!ok && indexOf(list_->Drive()) >= 0) drive_ = list_->Drive();
    } else {
      ok = dos::driveUsable(letter);
    }
    if (ok) drive_ = letter;
  }
  // After a pick Qt already displays the new entry, so a failed switch needs this to bring the old
  // drive back into view.
  showDrive(drive_);
  // A handler run by the list may have reported this drive already.
  if (drive_ != reported_) {
    // Set before the handler runs, so that a handler calling setDrive for the same drive finds
    // nothing left to report and does not loop.
    reported_ = drive_;
    fire(onChange);
  }
  return ok;
}

}  // namespace vcl
