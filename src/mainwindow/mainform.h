// The main window: archive list, file name field, command buttons, the
// panels shown in place (configuration, help, about, message panel) and the
// gradient background.
#pragma once

#include <string>

#include "catalogue/catalogue.h"
#include "jobs/host.h"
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

  // Controls, by the names of the stored layout.
  controls::TFountainFill* FountainFill1;
  vcl::Image* about;
  vcl::Label* Label6;
  vcl::Memo* batchfile;
  vcl::ListBox* explorerbox1;
  vcl::Edit* edit2;
  vcl::Edit* Edit1;
  vcl::Panel* configpan;
  vcl::Label* Label1;
  vcl::TDriveComboBox* drivelist;
  vcl::TDirectoryListBox* dirlist;
  vcl::RadioButton* sourcecheck;
  vcl::Panel* sourcepan;
  vcl::Label* sourceedit;
  vcl::RadioButton* destcheck;
  vcl::Panel* destpan;
  vcl::Edit* destedit;
  vcl::Label* Label5;
  vcl::CheckBox* createdestcheck;
  vcl::RadioButton* deletecheck;
  vcl::Panel* deletepan;
  vcl::Label* deleteedit;
  vcl::Button* getbutton;
  vcl::Memo* helper;
  vcl::Button* closebutton;
  vcl::BitBtn* BitBtn1;
  vcl::Button* UC;
  vcl::Button* US;
  vcl::Button* MD;
  vcl::Button* config;
  vcl::BitBtn* BitBtn2;
  vcl::Panel* messpan;
  vcl::Label* messlabel;
  vcl::Button* messclosebut;

  vcl::PopupMenu* PopupMenu1;
  vcl::MenuItem *get1, *CopytoA, *UnzipToA, *topline, *Configure1, *Refresh1, *popup1, *getnodel1, *getclose1,
      *getcloseno1, *getexit1, *getexitno1, *N1, *Help1, *About1;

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
  void report(const std::string& text);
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
  ArchiveList archiveList_;
  jobs::JobOptions jobOptions_;
  WindowHost host_{*this};
};

}  // namespace mainwindow
