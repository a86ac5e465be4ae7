// The stored layout of the main window: every control, bottom to top of the
// stacking order, with its parent, place, size, font and initial state.
#pragma once

#include <QWidget>

#include <map>
#include <span>
#include <string>

#include "platform/vcl/graphics.h"

namespace vcl {
class Form;
}

namespace mainwindow {

enum class Kind {
  FountainFill, Image, Label, Memo, ListBox, Edit, Panel, Button, BitBtn,
  RadioButton, CheckBox, DriveBox, DirList,
};

enum Flag : unsigned {
  Hidden = 1u << 0,
  Disabled = 1u << 1,
  NoTabStop = 1u << 2,
  ReadOnly = 1u << 3,
  VScroll = 1u << 4,
  NoBorder = 1u << 5,  // an edit without frame, flat
  Bold = 1u << 6,
  Centred = 1u << 7,    // label text centred and word-wrapped
  AlignClient = 1u << 8,
  SingleBorder = 1u << 9,
  RaisedOuterLoweredInner = 1u << 10,
  Checked = 1u << 11,  // a check box that starts ticked
};

struct FontSpec {
  const char* name = nullptr;  // nullptr: the form's font
  int height = 0;
};

struct ControlSpec {
  const char* name;
  Kind kind;
  const char* parent;  // nullptr: the form
  int left, top, width, height;
  FontSpec font = {};
  const char* text = "";  // caption, or the lines of a memo
  unsigned flags = 0;
  vcl::TColor color = vcl::clBtnFace;
  vcl::TColor fontColor = vcl::clBlack;  // labels
  const char* hint = "";
  int count = 0;  // list box columns, fountain fill steps
  int bevelWidth = 0;
};

struct FormSpec {
  const char* caption;
  int clientWidth, clientHeight;
  FontSpec font = {};
};

extern const FormSpec kMainForm;
std::span<const ControlSpec> mainLayout();

// Creates every control of the layout on the form, in order, and gives them
// by name.
std::map<std::string, QWidget*> buildControls(vcl::Form& form, std::span<const ControlSpec> layout);

}  // namespace mainwindow
