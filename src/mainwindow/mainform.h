// The main window: archive list, file name field, command buttons, the
// panels shown in place (configuration, help, about, message panel) and the
// gradient background.
#pragma once

#include <string>

#include "catalogue/catalogue.h"
#include "jobs/host.h"
#include "mainwindow/controllist.h"
#include "mainwindow/windowhost.h"
#include "platform/vcl/forms.h"

namespace controls {
class TFountainFill;
}
namespace vcl {
enum class MouseButton;
class Image;
class Label;
class Memo;
class ListBox;
class Edit;
class Panel;
class Button;
class RadioButton;
class CheckBox;
class TDriveComboBox;
class TDirectoryListBox;
class BitBtn;
class PopupMenu;
struct MenuItem;
}  // namespace vcl

namespace mainwindow {

// The catalogue's view of explorerbox1.
class ArchiveList : public catalogue::ArchiveListView {
 public:
  explicit ArchiveList(vcl::ListBox* box = nullptr) : box_(box) {}
  void clear() override;
  void add(const std::string& name) override;
  void setColumns(int count) override;
  std::string selectedText() const override;

 private:
  vcl::ListBox* box_ = nullptr;
};

class Tmainform : public vcl::Form {
  Q_OBJECT
 public:
  Tmainform();
  ~Tmainform() override;

  // Set while the about picture covers an open configuration panel.
  std::string aboutFromConfig;

  // Handlers.
  void FormCreate();
  void FormClose();
  void explorerbox1Click();
  void explorerbox1MouseUp();
  // Alt held down in the list or the field: the next job skips Delete First.
  void explorerbox1KeyDown(int key);
  void explorerbox1KeyUp(int key);
  void Edit1KeyDown(int key);
  void Edit1KeyUp(int key);
  void Edit1Enter();
  void messclosebutClick();
  void Help1Click();
  void about1Click();
  void aboutClick();
  void closebuttonClick();
  void getbuttonClick();
  void getbuttonMouseDown(vcl::MouseButton button);
  void Refresh1Click();
  void popup1Click();
  void PopupMenu1Popup();

  // The configuration panel (configpanel.cpp).
  void Configure1Click();
  void drivelistChange();
  void dirlistChange();
  void sourcecheckClick();
  void destcheckClick();
  void deletecheckClick();
  void checkClick();
  void sourcepanClick();
  void desteditClick();

  // What the jobs ask of the window, through jobHost().
  jobs::JobOptions& jobOptions() { return jobOptions_; }
  // whole: the whole reason, shown as the panel's tool tip (none when empty).
  void report(const std::string& text, const std::string& whole = {});
  void showProgress(const std::string& text);
  void showReportButton();
  void setCompletionMark();
  std::string fileNameText() const;
  void setFileNameText(const std::string& text);
  std::string unzipButtonCaption() const;
  bool messagePanelVisible() const;
  void configurationSave();

  // The host that the jobs and the destination browser act through.
  jobs::JobHost& jobHost() { return host_; }
  ArchiveList& archiveList() { return archiveList_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildMenu();
  void wireEvents();
  void setCommandButtonsEnabled(bool on);
  void wireConfigPanel();
  void radioClick(vcl::RadioButton* self);

  // Controls, by the names of the stored layout.
#define TAVRO_DECLARE_CONTROL(Class, name) Class* name = nullptr;
  TAVRO_MAIN_CONTROLS(TAVRO_DECLARE_CONTROL)
#undef TAVRO_DECLARE_CONTROL

  vcl::PopupMenu* PopupMenu1;
  vcl::MenuItem *get1, *CopytoA, *UnzipToA, *topline, *Configure1, *Refresh1, *popup1, *getnodel1, *getclose1,
      *getcloseno1, *getexit1, *getexitno1, *N1, *Help1, *About1;

  ArchiveList archiveList_;
  jobs::JobOptions jobOptions_;
  WindowHost host_{*this};
};

}  // namespace mainwindow
