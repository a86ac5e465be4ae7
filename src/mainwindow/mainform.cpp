/*
 * Runs the main window: it builds the controls from the stored layout, ties their events and the
 * popup menu to handlers, and passes job commands on through host_. The views share one set of
 * controls, so the current mode is read back from what is visible and from the captions of
 * getbutton and closebutton. A handler that opens a view therefore has to leave both in the state
 * closebuttonClick expects. Jobs come back through report, showProgress and the other small
 * methods, which work on the message panel and the file name field.
 */
#include "mainwindow/mainform.h"

#include <QCloseEvent>

#include "browser/gotoform.h"
#include "catalogue/catalogue.h"
#include "controls/fountainfill.h"
#include "jobs/diskette.h"
#include "jobs/unzipjob.h"
#include "mainwindow/layout.h"
#include "platform/dos/dos.h"
#include "platform/vcl/application.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/filectrls.h"
#include "platform/vcl/menus.h"
#include "settings/settings.h"

namespace mainwindow {

namespace {

// A control's own Visible flag, whether or not the window shows yet.
bool shown(const QWidget* w) { return !w->isHidden(); }

// Looks a control up by name and checks its class. qobject_cast gives null for another class, so a
// wrong type in the control list ends in the same exception as a name absent from the layout, at
// start-up and not at first use.
template <class T>
T* control(const std::map<std::string, QWidget*>& byName, const char* name) {
  auto it = byName.find(name);
  T* w = it == byName.end() ? nullptr : qobject_cast<T*>(it->second);
  if (!w) throw std::logic_error(std::string("layout: missing control ") + name);
  return w;
}

}  // namespace

// The four methods use box_ unchecked, so the view works only after the constructor has given it
// explorerbox1.
void ArchiveList::clear() { box_->Clear(); }
void ArchiveList::add(const std::string& name) { box_->Add(name); }
void ArchiveList::setColumns(int count) { box_->setColumns(count); }
std::string ArchiveList::selectedText() const { return box_->selectedText(); }

// The order matters: controls first, then the member pointers, then the menu and events that use
// those pointers, and FormCreate last, because it fills the list and the field.
Tmainform::Tmainform() {
  setObjectName(QStringLiteral("mainform"));
  setCaption(kMainForm.caption);
  setFont(vcl::makeFont(kMainForm.font.name, kMainForm.font.height));
  setFixedClientSize(kMainForm.clientWidth, kMainForm.clientHeight);

  const auto byName = buildControls(*this, mainLayout());
// Expands once per entry of the control list; the entry for about becomes about =
// control<vcl::Image>(byName, "about"). A member and its layout entry must therefore be spelled
// alike.
#define TAVRO_FIND_CONTROL(Class, name) name = control<Class>(byName, #name);
  TAVRO_MAIN_CONTROLS(TAVRO_FIND_CONTROL)
#undef TAVRO_FIND_CONTROL
  archiveList_ = ArchiveList(explorerbox1);

  setDefaultButton(messclosebut);
  // The panel's controls come first. Of the radio buttons Qt lets Tab stop
  // only at the checked one, once one is checked.
  setTabOrder(drivelist, dirlist);
  // Each call places its second control directly after its first, so the calls form a chain that
  // has to run from front to back. A control added in the middle needs both neighbouring calls
  // changed.
  setTabOrder(dirlist, createdestcheck);
  setTabOrder(createdestcheck, sourcecheck);
  setTabOrder(sourcecheck, destcheck);
  setTabOrder(destcheck, deletecheck);
  setTabOrder(deletecheck, helper);
  setTabOrder(helper, closebutton);
  setTabOrder(closebutton, getbutton);
  setTabOrder(getbutton, UC);
  setTabOrder(UC, US);
  setTabOrder(US, MD);
  setTabOrder(MD, config);
  setTabOrder(config, Edit1);
  setTabOrder(Edit1, explorerbox1);
  setTabOrder(explorerbox1, messclosebut);

  // PopupMenu1 has no value until this call, so it must come before the setPopupMenu calls below.
  buildMenu();
  wireEvents();
  vcl::setPopupMenu(explorerbox1, PopupMenu1);
  vcl::setPopupMenu(batchfile, PopupMenu1);
  // The form itself starts without a menu; aboutClick is what gives it PopupMenu1.
  setPopupMenu(nullptr);

  setActiveControl(explorerbox1);
  vcl::guarded([this] { FormCreate(); });
}

Tmainform::~Tmainform() = default;

void Tmainform::buildMenu() {
  PopupMenu1 = new vcl::PopupMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  auto item = [this](const char* name, const char* caption, const char* shortCut, bool visible,
                     std::function<void()> action) {
    // Keeps the address of the item inside the menu, which is valid only as long as adding later
    // items does not move earlier ones.
    return &PopupMenu1->add({name, caption, shortCut, visible, true, std::move(action)});
  };
  get1 = item("get1", "Get It", "Enter", false, [this] { jobs::get1Click(host_); });
  CopytoA = item("CopytoA", "Make A: disk", "F2", false, [this] { jobs::CopytoAClick(host_); });
  UnzipToA = item("UnzipToA", "Unzip To A:", "F3", false, [this] { jobs::UnzipToAClick(host_); });
  topline = item("topline", "-", "", false, {});
  Configure1 = item("Configure1", "Configure", "F9", true, [this] { Configure1Click(); });
  Refresh1 = item("Refresh1", "Refresh", "F5", true, [this] { Refresh1Click(); });
  popup1 = item("popup1", "popup", "F10", false, [this] { popup1Click(); });
  // PopupMenu1Popup does not reveal this item or the four after it; they tie key combinations to
  // variants of the job.
  getnodel1 = item("getnodel1", "getnodel", "Alt+Enter", false, [this] { jobs::getnodel1Click(host_); });
  getclose1 = item("getclose1", "get&&close", "Shift+Enter", false, [this] { jobs::getclose1Click(host_); });
  getcloseno1 = item("getcloseno1", "getcloseno", "Shift+Alt+Enter", false, [this] { jobs::getcloseno1Click(host_); });
  getexit1 = item("getexit1", "get$$exit", "Shift+Ctrl+Enter", false, [this] { jobs::getexit1Click(host_); });
  getexitno1 =
      item("getexitno1", "getexitno", "Shift+Ctrl+Alt+Enter", false, [this] { jobs::getexitno1Click(host_); });
  N1 = item("N1", "-", "", true, {});
  Help1 = item("Help1", "Help", "F1", true, [this] { Help1Click(); });
  About1 = item("About1", "About", "", true, [this] { about1Click(); });
  PopupMenu1->onPopup = [this] { PopupMenu1Popup(); };
}

void Tmainform::wireEvents() {
  explorerbox1->onClick = [this] { explorerbox1Click(); };
  explorerbox1->onDblClick = [this] { getbuttonClick(); };
  explorerbox1->onKeyDown = [this](int key, vcl::TShiftState) { explorerbox1KeyDown(key); };
  explorerbox1->onKeyUp = [this](int key, vcl::TShiftState) { explorerbox1KeyUp(key); };
  explorerbox1->onMouseUp = [this](vcl::MouseButton, vcl::TShiftState, int, int) { explorerbox1MouseUp(); };
  Edit1->onEnter = [this] { Edit1Enter(); };
  Edit1->onKeyDown = [this](int key, vcl::TShiftState) { Edit1KeyDown(key); };
  Edit1->onKeyUp = [this](int key, vcl::TShiftState) { Edit1KeyUp(key); };
  getbutton->onClick = [this] { getbuttonClick(); };
  getbutton->onMouseDown = [this](vcl::MouseButton b, vcl::TShiftState, int, int) { getbuttonMouseDown(b); };
  closebutton->onClick = [this] { closebuttonClick(); };
  BitBtn1->onClick = [this] { Help1Click(); };
  BitBtn2->onClick = [this] { about1Click(); };
  UC->onClick = [this] { jobs::getclose1Click(host_); };
  US->onClick = [this] { jobs::getexit1Click(host_); };
  MD->onClick = [this] { jobs::CopytoAClick(host_); };
  about->onClick = [this] { aboutClick(); };
  messclosebut->onClick = [this] { messclosebutClick(); };
  config->onClick = [this] { Configure1Click(); };
  wireConfigPanel();
}

// ---------------------------------------------------------------- start and close

void Tmainform::FormCreate() {
  jobOptions_ = {};
  aboutFromConfig.clear();
  settings::SettingsFile ini;
  const std::string sources = ini.ReadValue(settings::kMainSection, "sources");
  const std::string thefile = ini.ReadValue(settings::kMainSection, "thefile");
  // Without a configured source folder there is nothing to list, so the list is left as the layout
  // made it.
  if (!sources.empty()) catalogue::freshdir(archiveList_, host_);
  if (!thefile.empty()) Edit1->setText(thefile);
}

void Tmainform::closeEvent(QCloseEvent* e) {
  vcl::guarded([this] { FormClose(); });
  e->accept();
}

void Tmainform::FormClose() {
  // A handler may still be running on this window (a tool wait): hide it
  // and let the main loop end the program once control returns there.
  hide();
  vcl::Application::instance().Terminate();
}

// ---------------------------------------------------------------- list and field

void Tmainform::explorerbox1Click() { Edit1->setText(catalogue::selectionText(archiveList_)); }

// Red is the mark set by setCompletionMark. Releasing the mouse in the list clears it, as entering
// the field does; a field of another colour is left alone.
void Tmainform::explorerbox1MouseUp() {
  if (Edit1->Color() == vcl::clRed) Edit1->setColor(vcl::clWhite);
}

void Tmainform::explorerbox1KeyDown(int key) {
  if (key == vcl::VK_MENU) jobOptions_.skipDelete = true;
}

// Any key going up in the list ends the Alt hold,.
void Tmainform::explorerbox1KeyUp(int) { jobOptions_.skipDelete = false; }

void Tmainform::Edit1KeyDown(int key) {
  if (key == vcl::VK_MENU) jobOptions_.skipDelete = true;
}

// Here only Alt itself ends the hold, unlike in the list. After Alt+Enter with Enter released
// first, skipDelete stays set until Alt goes up.
void Tmainform::Edit1KeyUp(int key) {
  if (key == vcl::VK_MENU) jobOptions_.skipDelete = false;
}

void Tmainform::Edit1Enter() {
  if (Edit1->Color() == vcl::clRed) Edit1->setColor(vcl::clWhite);
}

void Tmainform::getbuttonClick() { jobs::getbuttonClick(host_); }

void Tmainform::getbuttonMouseDown(vcl::MouseButton button) {
  // Each press opens another dialog; this window, as owner, destroys them.
  if (button == vcl::MouseButton::Right) new browser::Tgotoform(this, host_);
}

void Tmainform::Refresh1Click() { catalogue::freshdir(archiveList_, host_); }

// Opens the menu at a fixed offset from the window frame, not at the mouse: a frame at (200, 120)
// puts it at (350, 220).
void Tmainform::popup1Click() {
  const QRect frame = frameGeometry();
  PopupMenu1->Popup(QPoint(frame.left() + 150, frame.top() + 100));
}

// Runs as the menu opens and reveals the unzip items only when each check passes: unzip mode, the
// list on view, and a selected entry that exists as a file.
void Tmainform::PopupMenu1Popup() {
  settings::SettingsFile ini;
  const std::string sources = ini.ReadValue(settings::kMainSection, "sources");
  // The caption is Save while the configuration panel is open, and then no archive command
  // applies.
  if (getbutton->caption() != "Unzip") return;
  if (!shown(explorerbox1)) return;
  const std::string selected = explorerbox1->selectedText();
  if (selected.empty()) return;
  // A name without drive or folder is looked up in the current working directory, so the answer
  // depends on that directory.
  if (!dos::FileExists(selected)) return;
  get1->visible = true;
  if (sources != "a:\\") {
    CopytoA->visible = true;
    UnzipToA->visible = true;
    topline->visible = true;
  }
}

// ---------------------------------------------------------------- message panel

void Tmainform::report(const std::string& text, const std::string& whole) {
  messlabel->setCaption(text);
  // An empty text also clears the tip left by an earlier failure.
  vcl::setPlainToolTip(messpan, whole);
  // showProgress may have hidden the button, so it is shown again before it is given the focus.
  messclosebut->show();
  messpan->show();
  setActiveControl(messclosebut);
}

// Shows text that is not yet to be dismissed: the button is hidden until showReportButton or
// report brings it back, and the focus stays where it is.
void Tmainform::showProgress(const std::string& text) {
  messlabel->setCaption(text);
  messpan->setToolTip({});
  messclosebut->hide();
  messpan->show();
}

void Tmainform::showReportButton() { messclosebut->show(); }

void Tmainform::messclosebutClick() {
  messpan->hide();
  // Focus returns to the work in hand: getbutton while the configuration panel is open, otherwise
  // the file name field.
  QWidget* next = shown(configpan) ? static_cast<QWidget*>(getbutton) : Edit1;
  // While the about picture or the help memo covers it, the named control
  // cannot take the focus; Close (or Return) always can.
  if (!next->isVisibleTo(this) || !next->isEnabled()) next = closebutton;
  setActiveControl(next);
}

bool Tmainform::messagePanelVisible() const { return shown(messpan); }

// ---------------------------------------------------------------- completion mark and the job's texts

void Tmainform::setCompletionMark() { Edit1->setColor(vcl::clRed); }
std::string Tmainform::fileNameText() const { return Edit1->Text(); }
void Tmainform::setFileNameText(const std::string& text) { Edit1->setText(text); }
std::string Tmainform::unzipButtonCaption() const { return getbutton->caption(); }

// ---------------------------------------------------------------- display modes

void Tmainform::setCommandButtonsEnabled(bool on) {
  for (QWidget* b : {static_cast<QWidget*>(UC), static_cast<QWidget*>(US), static_cast<QWidget*>(MD),
                     static_cast<QWidget*>(config)})
    b->setEnabled(on);
}

// Works as a toggle, with the memo's own visibility as the state. The buttons hidden on the way in
// must be the ones shown on the way out, here and in closebuttonClick.
void Tmainform::Help1Click() {
  if (shown(helper)) {
    closebutton->setCaption("Close");
    for (QWidget* w : std::initializer_list<QWidget*>{getbutton, UC, US, MD, config}) w->show();
    helper->hide();
  } else {
    closebutton->setCaption("Return");
    for (QWidget* w : std::initializer_list<QWidget*>{getbutton, UC, US, MD, config}) w->hide();
    helper->show();
  }
}

void Tmainform::about1Click() {
  setPopupMenu(nullptr);
  about->show();
  // The memo has to go, since closebuttonClick tests it first and would otherwise leave help
  // instead of the about picture.
  helper->hide();
  closebutton->setCaption("Return");
  for (QWidget* w : std::initializer_list<QWidget*>{getbutton, Label6, Edit1, edit2, explorerbox1, UC, US, MD,
                                                    config, BitBtn1, BitBtn2})
    w->hide();
  // Hiding the panel loses the fact that it was open, so aboutFromConfig keeps it for aboutClick.
  if (shown(configpan)) {
    aboutFromConfig = "yes";
    configpan->hide();
  }
}

// Returns to the normal view, or to the configuration panel the picture covered. Besides a click
// on the picture, closebuttonClick ends here for both Return and Cancel, so it must also work when
// no picture is showing.
void Tmainform::aboutClick() {
  setPopupMenu(PopupMenu1);
  for (QWidget* w : std::initializer_list<QWidget*>{explorerbox1, Label6, edit2, Edit1, getbutton, UC, US, MD,
                                                    config, BitBtn1, BitBtn2})
    w->show();
  about->hide();
  if (aboutFromConfig == "yes") {
    configpan->show();
    getbutton->setCaption("Save");
    closebutton->setCaption("Cancel");
    aboutFromConfig.clear();
  } else {
    setCommandButtonsEnabled(true);
    closebutton->setCaption("Close");
  }
}

// One button with three meanings, tested in this order: leave help, close the window, or go back
// from the picture or the configuration panel.
void Tmainform::closebuttonClick() {
  if (shown(helper)) {
    closebutton->setCaption("Close");
    for (QWidget* w : std::initializer_list<QWidget*>{getbutton, UC, US, MD, config}) w->show();
    helper->hide();
    return;
  }
  // The caption is compared as text, so renaming it here means renaming it wherever it is set.
  if (closebutton->caption() == "Close") {
    close();
    return;
  }
  configpan->hide();
  getbutton->setCaption("Unzip");
  setCommandButtonsEnabled(true);
  // Has to come last: when the picture covered the configuration panel, this shows the panel again
  // and replaces the Unzip caption just set with Save.
  aboutClick();
}

}  // namespace mainwindow
