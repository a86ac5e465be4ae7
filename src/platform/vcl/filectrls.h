// The file controls: a directory list that shows the folder path of its drive
// and the subfolders of its current folder, and a drop-down list of the
// configured drives that can steer such a list.
//
// Both work on the process's working directory through the DOS layer: moving
// the directory list makes its folder the working directory. Events are
// std::function values run through vcl::guarded, as in controls.h.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QPointer>

#include <string>

#include "platform/vcl/controls.h"

namespace vcl {

class TDirectoryListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TDirectoryListBox(QWidget* parent = nullptr);

  // Full DOS path of the folder shown, lower-cased by dos::lowerUnicode:
  // "d:\" for a drive root, "d:\work\old" otherwise (no trailing '\').
  const std::string& Directory() const { return directory_; }
  // Its drive letter, 'a' .. 'z'.
  char Drive() const { return directory_.empty() ? 0 : directory_[0]; }

  // Moves to path (absolute, drive-relative "d:work", rooted "\work" or
  // relative to the folder shown). A folder that differs from the current
  // one, ignoring case, becomes the working directory, the list is re-read
  // and onChange runs. The same folder in any case does nothing at all.
  // Returns false when the folder cannot be entered; then the list, the
  // working directory and the current drive are as they were.
  bool setDirectory(const std::string& path);
  // Moves to the working directory of drive letter (its root when that
  // folder has gone), as setDirectory does.
  bool setDrive(char letter);

  int ItemHeight() const { return itemHeight_; }
  void setItemHeight(int h);

  // Row of the folder shown, and the full path a row opens.
  int currentFolderRow() const { return currentRow_; }
  std::string rowPath(int row) const;
  // Nesting depth a row is drawn at: 0 for the drive root.
  int rowLevel(int row) const;

  // Runs after every move, by the operator or by the program.
  NotifyEvent onChange;

  // Horizontal step of one nesting level, in pixels.
  static constexpr int kIndent = 10;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void rebuild();
  void openRow(int row);
  void updateGrid();

  std::string directory_;  // lower-case form
  std::string hostForm_;   // the same folder with the host's names, "D:\Work\Old"
  int currentRow_ = -1;
  int itemHeight_ = 16;
};

class TDriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TDriveComboBox(QWidget* parent = nullptr);

  // The drive selected, 'a' .. 'z' (0 when no drive is configured).
  char Drive() const { return drive_; }
  // Selects a configured drive. With a linked list the list moves to that
  // drive; when it cannot (the drive's folder is missing) the selection goes
  // back to the list's drive. Without a list an unusable drive is refused.
  // onChange runs when the drive has changed. Returns whether the drive
  // asked for is now selected.
  bool setDrive(char letter);

  // Links a directory list (nullptr unlinks). The selection follows the
  // list's drive at once, without an event.
  void setDirList(TDirectoryListBox* list);
  TDirectoryListBox* DirList() const { return list_; }

  // Reads the drive table again.
  void BuildList();

  // Runs when the drive selected has changed.
  NotifyEvent onChange;

 private:
  void picked(int index);
  void showDrive(char letter);
  int indexOf(char letter) const;

  QPointer<TDirectoryListBox> list_;
  char drive_ = 0;
  char reported_ = 0;  // the drive onChange last announced
  bool programmatic_ = false;
};

}  // namespace vcl
