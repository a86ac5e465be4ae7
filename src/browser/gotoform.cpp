#include "browser/gotoform.h"

#include <QCloseEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "jobs/jobrecord.h"
#include "jobs/jobscope.h"
#include "jobs/toolfailure.h"
#include "jobs/toolpath.h"
#include "jobs/toolrunner.h"
#include "jobs/unzipjob.h"
#include "jobs/unziprun.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/combobox.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/filectrls.h"
#include "platform/win/win.h"
#include "settings/settings.h"

namespace browser {

namespace {

constexpr const char* kCaption = "Type or select a destination";
constexpr const char* kCreateQuestion = "That folder does not exist. Create it?";
constexpr const char* kCreateCaption = "Destination?";
constexpr int kClientWidth = 257, kClientHeight = 175;
constexpr QPoint kScreenPos{182, 106};
constexpr int kFontHeight = 11;  // 8 points at 96 pixels per inch

// One row ties a control, by name, to its rectangle in client pixels.
struct Place {
  const char* name;
  int left, top, width, height;
};
// In creation order: a later control lies over an earlier one.
constexpr Place kPlaces[] = {
    {"Label1", 4, 3, 57, 13},
    {"ComboBox1", 4, 19, 250, 21},
    {"DriveComboBox1", 5, 152, 150, 19},
    {"DirectoryListBox1", 5, 46, 150, 101},
    {"Button1", 172, 56, 75, 25},
    {"Button2", 173, 86, 74, 25},
    {"Edit1", 6, 22, 232, 16},
};

// The archive an Open unzips: the unzip job's, from the file name field.
std::string openArchive(jobs::JobHost& host) {
  return jobs::unzipArchive(host.fileNameText(),
                            settings::SettingsFile().ReadValue(settings::kMainSection, "sources"));
}

}  // namespace

std::string& browseStartDir() {
  static std::string dir;
  return dir;
}

// FormCreate fills the controls, so it has to follow buildControls; the form is shown only once
// both have run.
Tgotoform::Tgotoform(QWidget* owner, jobs::JobHost& host) : vcl::Form(owner), host_(host) {
  setObjectName(QStringLiteral("gotoform"));
  setCaption(kCaption);
  setFont(vcl::makeFont("MS Sans Serif", kFontHeight));
  setFixedClientSize(kClientWidth, kClientHeight, BorderStyle::Dialog);
  setDesignedPosition(kScreenPos);
  buildControls();
  vcl::guarded([this] { FormCreate(); });
  show();
}

Tgotoform::~Tgotoform() { vcl::guarded([this] { FormDestroy(); }); }

void Tgotoform::buildControls() {
  Label1 = new vcl::Label(this);
  Label1->setCaption("Folder Path:");
  ComboBox1 = new vcl::ComboBox(this);
  ComboBox1->setDropDownCount(15);
  ComboBox1->setItemHeight(13);
  // Never reached by Tab: the folder field stands in for its text part.
  ComboBox1->setFocusPolicy(Qt::ClickFocus);
  DriveComboBox1 = new vcl::TDriveComboBox(this);
  DirectoryListBox1 = new vcl::TDirectoryListBox(this);
  DirectoryListBox1->setItemHeight(16);
  DriveComboBox1->setDirList(DirectoryListBox1);
  Button1 = new vcl::Button(this);
  Button1->setCaption("Open");
  Button2 = new vcl::Button(this);
  Button2->setCaption("Close");
  Edit1 = new vcl::Edit(this);
  // The frameless field covers the text part of ComboBox1: it spans x 6 to 238 inside the box's 4
  // to 254, which leaves the box's right end free for its arrow.
  Edit1->setFrame(false);

  const std::pair<const char*, QWidget*> named[] = {
      {"Label1", Label1},   {"ComboBox1", ComboBox1}, {"DriveComboBox1", DriveComboBox1},
      {"DirectoryListBox1", DirectoryListBox1}, {"Button1", Button1}, {"Button2", Button2}, {"Edit1", Edit1},
  };
  for (const Place& p : kPlaces) {
    // The search result is used without a check, so every name in kPlaces must also stand in
    // named.
    auto it = std::find_if(std::begin(named), std::end(named),
                           [&](const auto& n) { return std::string_view(n.first) == p.name; });
    QWidget* w = it->second;
    w->setObjectName(QString::fromLatin1(p.name));
    w->setGeometry(p.left, p.top, p.width, p.height);
    // Raising in table order puts Edit1, the last row, on top of ComboBox1.
    w->raise();
  }
  setTabOrder(DriveComboBox1, DirectoryListBox1);
  setTabOrder(DirectoryListBox1, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Edit1);

  setDefaultButton(Button1);
  Button1->setDefault(true);
  setCancelButton(Button2);

  DirectoryListBox1->onChange = [this] { DirectoryListBox1Click(); };
  ComboBox1->onChange = [this] { ComboBox1Change(); };
  ComboBox1->onClick = [this] { ComboBox1Click(); };
  Button1->onClick = [this] { Button1Click(); };
  Button2->onClick = [this] { Button2Click(); };
  setActiveControl(Edit1);
}

// ---------------------------------------------------------------- creation and moves

void Tgotoform::FormCreate() {
  settings::SettingsFile ini;
  moveListTo(ini.ReadValue(settings::kMainSection, "dests"));
  const auto history = ini.ReadSectionPairs(settings::kFoldersSection);
  // Cleared after moveListTo, so the field starts empty even if moving the list ran its change
  // handler.
  Edit1->setText("");
  ComboBox1->setText("");
  for (const auto& entry : history) ComboBox1->Add(dos::cutShort(entry.second, kHistoryShown));
  browseStartDir() = dos::GetCurrentDir();
}

// The root is the first three characters: for "d:\zips\new" it is "d:\". A shorter text is taken
// whole.
bool Tgotoform::moveListTo(const std::string& folder) {
  if (folder.empty()) return false;
  const std::string root = folder.substr(0, 3);
  if (dos::DirectoryExists(folder))
    DirectoryListBox1->setDirectory(folder);
  else if (dos::DirectoryExists(root))
    DirectoryListBox1->setDirectory(root);
  else
    return false;
  DriveComboBox1->setDrive(DirectoryListBox1->Drive());
  return true;
}

void Tgotoform::DirectoryListBox1Click() {
  // Text that is already right is not set again.
  if (Edit1->Text() != DirectoryListBox1->Directory()) Edit1->setText(DirectoryListBox1->Directory());
  setActiveControl(Edit1);
}

void Tgotoform::ComboBox1Change() {
  Edit1->setText(ComboBox1->Text());
  setActiveControl(Edit1);
  // The result is ignored: when neither the folder nor its root exists, the list stays where it
  // is.
  moveListTo(Edit1->Text());
}

void Tgotoform::ComboBox1Click() { setActiveControl(Edit1); }

void Tgotoform::FormClick() { setActiveControl(Edit1); }

void Tgotoform::mouseReleaseEvent(QMouseEvent* e) {
  vcl::Form::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
    vcl::guarded([this] { FormClick(); });
}

// ---------------------------------------------------------------- Open

void Tgotoform::Button1Click() {
  // Trailing blanks name no other folder, as on DOS: the settings file could
  // not keep them, so the history would record a folder other than the one
  // unzipped into.
  std::string folder = Edit1->Text();
  while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.pop_back();

  const bool unzip = host_.unzipButtonCaption() == "Unzip";
  // Only the unzip is a job; recording a folder is not.
  jobs::JobLog log(host_, jobs::JobKind::Open);
  jobs::loggingErrors(log, [&] {
    std::optional<jobs::JobScope> scope;
    if (unzip) {
      scope.emplace(host_, log, openArchive(host_), folder);
      if (!scope->held()) return;
      // Refused before the question, so nothing is created for it.
      if (const std::string refusal = jobs::destinationRefusal(folder, jobs::kUnzipTool); !refusal.empty())
        return stopped(log, refusal);
    }

    // An empty field names no folder, though DOS would take it for the current one.
    if (folder.empty() || !dos::DirectoryExists(folder)) {
      const int answer = win::MessageBox(this, kCreateQuestion, kCreateCaption, win::MB_YESNO | win::MB_ICONQUESTION);
      // The operator's No: the job never began.
      if (answer != win::IDYES) return log.refused(kCreateQuestion);
      dos::ForceDirectories(folder);
    }

    if (unzip && !unzipIntoFolder(folder, log)) return;
    rewriteHistory(folder);
    close();
  });
}

void Tgotoform::stopped(jobs::JobLog& log, const std::string& text) {
  jobs::stopWith(host_, text);
  log.failed(text);
}

bool Tgotoform::unzipIntoFolder(const std::string& folder, jobs::JobLog& log) {
  // The unzip job's checks; the folder, refused already when empty, stands
  // for its destination.
  const jobs::UnzipRun run = jobs::checkUnzipRun(
      host_.fileNameText(), settings::SettingsFile().ReadValue(settings::kMainSection, "sources"), folder);
  if (!run.refusal.empty()) {
    stopped(log, run.refusal);
    return false;
  }

  browseStartDir() = dos::GetCurrentDir();
  const std::string command = jobs::pkunzipCommand(run.tool, run.archive, folder);
  jobs::ToolOutcome outcome;
  const std::uint16_t result = host_.WinExecAndWait(command, win::SW_SHOWNORMAL, &outcome);
  dos::ChDir(browseStartDir());

  switch (jobs::toolEnd(result, outcome)) {
    case jobs::ToolEnd::Failed: {
      const jobs::ToolFailure failure = jobs::toolFailure(jobs::kUnzipTool, result, outcome);
      jobs::stopWith(host_, failure.text, failure.whole);
      log.failed(failure.text, failure.whole);
      return false;
    }
    case jobs::ToolEnd::CutShort:
      // Tavro is closing: nothing is known of the tool, and nothing of the
      // main window is touched any more.
      log.failed({}, jobs::closedWhileRunning(jobs::kUnzipTool));
      return false;
    case jobs::ToolEnd::Done:
      break;
  }
  host_.setCompletionMark();
  log.countFrom(outcome);
  log.done();
  return true;
}

// Item i gets key i + 2, as key 1 is the new folder. With c:\a, c:\b and c:\c in the box and c:\b
// chosen, the section becomes 1=c:\b, 2=c:\a, 4=c:\c. Keys come from box positions, so the gap
// closes when the history is next read and rewritten.
void Tgotoform::rewriteHistory(const std::string& folder) {
  // Lower case lets a folder typed in capitals match the entry an earlier run wrote.
  const std::string newest = dos::cutShort(dos::lowerAscii(folder));
  std::vector<std::pair<std::string, std::string>> entries{{"1", newest}};
  const int older = std::min(ComboBox1->Count(), kOlderKept);
  // A folder equal to the new one leaves its key number out.
  for (int i = 0; i < older; ++i)
    if (const std::string item = ComboBox1->Item(i); item != newest) entries.emplace_back(std::to_string(i + 2), item);
  settings::SettingsFile().ReplaceSection(settings::kFoldersSection, entries);
}

// ---------------------------------------------------------------- Close

void Tgotoform::Button2Click() { close(); }

// Open and Close both end in close(), so the return to the start directory is made here for
// either.
void Tgotoform::closeEvent(QCloseEvent* e) {
  vcl::guarded([this] { FormClose(); });
  e->accept();
}

void Tgotoform::FormClose() { returnToStartDir(); }

// The main window is being torn down: only the working directory is touched.
void Tgotoform::FormDestroy() { returnToStartDir(); }

// Runs at close and again at destruction. Nothing happens while no directory has been noted, or
// when the noted one is gone.
void Tgotoform::returnToStartDir() {
  const std::string& dir = browseStartDir();
  if (!dir.empty() && dos::DirectoryExists(dir)) dos::ChDir(dir);
}

}  // namespace browser
