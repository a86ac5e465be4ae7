// Every control of the main window by its class and its name in the stored
// layout, which is also its objectName(): the window declares and finds its
// controls from this list, and the tests find them by it.
#pragma once

#define TAVRO_MAIN_CONTROLS(X) \
  X(controls::TFountainFill, FountainFill1) \
  X(vcl::Image, about) \
  X(vcl::Label, Label6) \
  X(vcl::Memo, batchfile) \
  X(vcl::ListBox, explorerbox1) \
  X(vcl::Edit, edit2) \
  X(vcl::Edit, Edit1) \
  X(vcl::Panel, configpan) \
  X(vcl::Label, Label1) \
  X(vcl::TDriveComboBox, drivelist) \
  X(vcl::TDirectoryListBox, dirlist) \
  X(vcl::RadioButton, sourcecheck) \
  X(vcl::Panel, sourcepan) \
  X(vcl::Label, sourceedit) \
  X(vcl::RadioButton, destcheck) \
  X(vcl::Panel, destpan) \
  X(vcl::Edit, destedit) \
  X(vcl::Label, Label5) \
  X(vcl::CheckBox, createdestcheck) \
  X(vcl::RadioButton, deletecheck) \
  X(vcl::Panel, deletepan) \
  X(vcl::Label, deleteedit) \
  X(vcl::Button, getbutton) \
  X(vcl::Memo, helper) \
  X(vcl::Button, closebutton) \
  X(vcl::BitBtn, BitBtn1) \
  X(vcl::Button, UC) \
  X(vcl::Button, US) \
  X(vcl::Button, MD) \
  X(vcl::Button, config) \
  X(vcl::BitBtn, BitBtn2) \
  X(vcl::Panel, messpan) \
  X(vcl::Label, messlabel) \
  X(vcl::Button, messclosebut)
