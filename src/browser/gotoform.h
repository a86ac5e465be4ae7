// The destination browser: a small modeless dialog that unzips the archive of
// the main window's file name field once into a folder of the operator's
// choice, and keeps the history of the last fifteen such folders.
#pragma once

#include <string>

#include "jobs/host.h"
#include "platform/vcl/forms.h"

class QCloseEvent;
class QMouseEvent;

namespace vcl {
class Button;
class ComboBox;
class Edit;
class Label;
class TDirectoryListBox;
class TDriveComboBox;
}  // namespace vcl

namespace browser {

// The working directory every dialog returns to; shared by all of them.
std::string& browseStartDir();

// The history is read with its values cut to this many bytes.
inline constexpr std::size_t kHistoryShown = 100;
// Key "1" and at most this many older folders.
inline constexpr int kOlderKept = 14;

class Tgotoform : public vcl::Form {
  Q_OBJECT
 public:
  // Shows itself. The owner destroys it; until then host must stay alive.
  Tgotoform(QWidget* owner, jobs::JobHost& host);
  ~Tgotoform() override;

  // Controls, in creation order.
  vcl::Label* Label1;
  vcl::ComboBox* ComboBox1;
  vcl::TDriveComboBox* DriveComboBox1;
  vcl::TDirectoryListBox* DirectoryListBox1;
  vcl::Button* Button1;
  vcl::Button* Button2;
  vcl::Edit* Edit1;

  // Handlers.
  void FormCreate();
  void DirectoryListBox1Click();
  void ComboBox1Change();
  void ComboBox1Click();
  void FormClick();
  void Button1Click();
  void Button2Click();
  void FormClose();
  void FormDestroy();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void buildControls();
  // The list to folder when it exists, else to its drive root when that
  // exists; the drive box follows. False when neither exists.
  bool moveListTo(const std::string& folder);
  // Normal mode: the unzip into the folder field. True when it ran to a
  // good end.
  bool unzipIntoFolder(const std::string& folder, jobs::JobLog& log);
  // A report that ends the Open's unzip, and its record.
  void stopped(jobs::JobLog& log, const std::string& text);
  void rewriteHistory(const std::string& folder);
  static void returnToStartDir();

  jobs::JobHost& host_;
};

}  // namespace browser
