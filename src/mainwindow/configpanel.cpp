// The configuration panel: opening it from the settings, the directory list
// filling the field of the checked radio button, and Save.
#include <string>

#include "catalogue/catalogue.h"
#include "jobs/protect.h"
#include "jobs/toolpath.h"
#include "jobs/unzipjob.h"
#include "mainwindow/mainform.h"
#include "platform/dos/dos.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/filectrls.h"
#include "settings/settings.h"

namespace mainwindow {

namespace {

// Each of the first three texts belongs to one radio button's row in checkClick; the source text
// also serves the opening of the panel.
constexpr const char* kSourceInvalid = "Source Location is currently invalid";
constexpr const char* kDestInvalid = "Destination Location is currently invalid";
constexpr const char* kDeleteInvalid = "Delete First directory is currently invalid";
constexpr const char* kFieldsEmpty = "Invalid Source Location and/or Destination Location";

// Why the Delete First field may not hold path; null when it may.
const char* deleteFirstRefusal(const std::string& path, const std::string& source) {
  // The Windows folder is tested first and has its own text. The second test is given the source
  // too, so an answer got while browsing may not hold once the source changes; Save asks again.
  if (jobs::inWindowsFolder(path)) return jobs::kWindowsRefused;
  return jobs::refusalText(jobs::guardOfDos(path, jobs::keepFor(source)));
}

void setBold(QWidget* w, bool bold) {
  QFont f = w->font();
  f.setBold(bold);
  w->setFont(f);
}

}  // namespace

// Links the drive box to the directory list and sets the panel's click and change handlers. The
// controls must exist by then, so wireEvents calls this after the layout is built.
void Tmainform::wireConfigPanel() {
  drivelist->setDirList(dirlist);
  drivelist->onChange = [this] { drivelistChange(); };
  dirlist->onChange = [this] { dirlistChange(); };
  sourcecheck->onClick = [this] { sourcecheckClick(); };
  destcheck->onClick = [this] { destcheckClick(); };
  deletecheck->onClick = [this] { deletecheckClick(); };
  sourcepan->onClick = [this] { sourcepanClick(); };
  destedit->onClick = [this] { desteditClick(); };
}

// ---------------------------------------------------------------- opening

void Tmainform::Configure1Click() {
  settings::SettingsFile ini;
  const std::string S = ini.ReadValue(settings::kMainSection, "sources");
  sourceedit->setCaption(S);
  destedit->setText(ini.ReadValue(settings::kMainSection, "dests"));
  // An opening only ever unchecks the box.
  if (ini.ReadValue(settings::kMainSection, "creates") == "no") createdestcheck->setCheckedByProgram(false);
  deleteedit->setCaption(ini.ReadValue(settings::kMainSection, "deletes"));

  // The caption is also the state: with it no longer reading Unzip, a press of this button goes to
  // the host's configuration Save, and the popup menu adds no job items.
  getbutton->setCaption("Save");
  getbutton->show();
  setCommandButtonsEnabled(false);
  closebutton->setCaption("Cancel");

  sourcecheck->setCheckedByProgram(true);

  // The directory list changes the working directory as it moves.
  const std::string saved = dos::GetCurrentDir();
  configpan->show();

  bool found = false;
  if (S.size() == 3) {
    found = dos::ChDir(S);
    if (!found && S != "a:\\" && S != "b:\\") report(kSourceInvalid);
  } else if (dos::DirectoryExists(S)) {
    found = true;
  } else if (!S.empty()) {
    report(kSourceInvalid);
  }
  // The drive box follows the drive the list ended up on. If the source was not found, neither is
  // moved.
  if (found) {
    dirlist->setDirectory(S);
    drivelist->setDrive(dirlist->Drive());
  }
  dos::ChDir(saved);
}

// ---------------------------------------------------------------- the directory list

void Tmainform::drivelistChange() { dirlist->setDrive(drivelist->Drive()); }

void Tmainform::dirlistChange() {
  const std::string& D = dirlist->Directory();
  if (sourcecheck->isChecked()) {
    sourceedit->setCaption(D);
  } else if (destcheck->isChecked()) {
    destedit->setText(D);
  } else if (deletecheck->isChecked()) {
    // A drive root clears the field; what no removal may take never gets in.
    const bool refused = D.size() == 3 || deleteFirstRefusal(D, sourceedit->caption());
    deleteedit->setCaption(refused ? std::string() : D);
  }
}

// ---------------------------------------------------------------- radio buttons

void Tmainform::radioClick(vcl::RadioButton* self) {
  // A click handler that runs for a button being unchecked ends here, so the unchecking below
  // cannot come back into the loop.
  if (!self->isChecked()) return;
  for (vcl::RadioButton* r : {sourcecheck, destcheck, deletecheck})
    if (r != self && r->isChecked()) r->setCheckedByProgram(false);
  checkClick();
}

void Tmainform::sourcecheckClick() { radioClick(sourcecheck); }
void Tmainform::destcheckClick() { radioClick(destcheck); }
void Tmainform::deletecheckClick() { radioClick(deletecheck); }

void Tmainform::checkClick() {
  struct Row {
    vcl::RadioButton* radio;
    vcl::Panel* pan;
    const char* label;
    const char* invalid;
  };
  const Row rows[] = {
      {sourcecheck, sourcepan, "Source Location", kSourceInvalid},
      {destcheck, destpan, "Destination Location", kDestInvalid},
      {deletecheck, deletepan, "Delete First", kDeleteInvalid},
  };
  const Row* checked = nullptr;
  for (const Row& r : rows) {
    const bool on = r.radio->isChecked();
    setBold(r.radio, on);
    r.pan->setColor(on ? vcl::clWhite : vcl::clBtnFace);
    if (on) checked = &r;
  }
  if (!checked) return;
  // The edit covers most of its panel and has its own colour, so it must change along with
  // destpan.
  destedit->setColor(checked->radio == destcheck ? vcl::clWhite : vcl::clBtnFace);
  Label1->setCaption(checked->label);
  if (checked->radio == destcheck) setActiveControl(destedit);

  // Taken as a copy before the list moves, because a move can run dirlistChange, which writes to
  // the checked field.
  const std::string field = checked->radio == sourcecheck ? sourceedit->caption()
                            : checked->radio == destcheck ? destedit->Text()
                                                          : deleteedit->caption();
  // An empty field is no error: the list simply stays at its folder.
  if (field.empty()) return;
  if (dos::DirectoryExists(field)) {
    dirlist->setDirectory(field);
    drivelist->setDrive(dirlist->Drive());
  } else {
    report(checked->invalid);
  }
}

void Tmainform::sourcepanClick() { sourcecheck->setCheckedByProgram(true); }
void Tmainform::desteditClick() { destcheck->setCheckedByProgram(true); }

// ---------------------------------------------------------------- Save

void Tmainform::configurationSave() {
  const std::string source = sourceedit->caption();
  const std::string dest = destedit->Text();
  // A refused Save writes nothing, and its after-action is dropped.
  auto refuse = [this](const std::string& text) {
    report(text);
    jobOptions_.afterUnzip = jobs::AfterAction::None;
  };
  if (source.empty() || dest.empty()) return refuse(kFieldsEmpty);
  // No job could ever run with such a destination.
  if (const std::string why = jobs::destinationRefusal(dest, jobs::kUnzipTool); !why.empty()) return refuse(why);

  settings::SettingsFile ini;
  // The source is stored twice: thefile fills the filename field at the next start, sources is
  // what the panel and the menu read.
  ini.WriteValue(settings::kMainSection, "thefile", source);
  ini.WriteValue(settings::kMainSection, "sources", source);
  ini.WriteValue(settings::kMainSection, "dests", dest);
  // A ticked box is stored as an empty value, an unticked one as no, the one value Configure1Click
  // acts on.
  ini.WriteValue(settings::kMainSection, "creates", createdestcheck->isChecked() ? "" : "no");

  const std::string deletes = deleteedit->caption();
  // A refused Delete First folder does not undo the Save: the other values are already written,
  // the old deletes entry stays, and the panel closes with the report on show.
  if (const char* why = deleteFirstRefusal(deletes, source))
    report(why);
  else
    ini.WriteValue(settings::kMainSection, "deletes", deletes);

  // Comes after the writes, so the refreshed list can go by the new settings.
  catalogue::freshdir(archiveList_, host_);
  Edit1->setText(source);

  configpan->hide();
  getbutton->setCaption("Unzip");
  setCommandButtonsEnabled(true);
  closebutton->setCaption("Close");
}

}  // namespace mainwindow
