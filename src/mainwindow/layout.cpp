/*
 * Holds the main window's controls as a table and turns each entry into a live widget.
 * buildControls walks the table in order: it finds the parent among the widgets already made, has
 * create build the right class and set its properties, then places, raises and shows or hides the
 * result. The form's font and size are read during this, so both must be set beforehand. The
 * returned map lets the window fetch its controls by name; the widgets themselves belong to their
 * Qt parents.
 */
#include "mainwindow/layout.h"

#include <array>
#include <stdexcept>

#include "controls/fountainfill.h"
#include "jobs/batchfile.h"
#include "mainwindow/artwork.h"
#include "mainwindow/helptext.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/filectrls.h"
#include "platform/vcl/forms.h"

namespace mainwindow {

namespace {

constexpr FontSpec MS13{"MS Sans Serif", 13};
constexpr FontSpec MS11{"MS Sans Serif", 11};

// A parent has to come before its children, as configpan, destpan and destedit do. Each name in
// TAVRO_MAIN_CONTROLS needs an entry here of the matching class, or the window's constructor
// throws. Edit1 (175 to 390 across, 13 to 32 down) lies without a border inside the disabled edit2
// (172 to 393, 11 to 35), which thus supplies its frame.
const std::array kLayout{
    ControlSpec{.name = "FountainFill1", .kind = Kind::FountainFill, .parent = nullptr, .left = 0, .top = 0,
                .width = 514, .height = 253, .flags = AlignClient, .count = 100},
    ControlSpec{.name = "about", .kind = Kind::Image, .parent = nullptr, .left = 100, .top = 40, .width = 270,
                .height = 161, .flags = Hidden},
    ControlSpec{.name = "Label6", .kind = Kind::Label, .parent = nullptr, .left = 17, .top = 15, .width = 150,
                .height = 16, .font = MS13, .text = "Select or type a filename:"},
    ControlSpec{.name = "batchfile", .kind = Kind::Memo, .parent = nullptr, .left = 3, .top = 3, .width = 508,
                .height = 89, .font = MS13, .text = jobs::kBatchTemplate, .flags = Hidden},
    ControlSpec{.name = "explorerbox1", .kind = Kind::ListBox, .parent = nullptr, .left = 17, .top = 42,
                .width = 379, .height = 183, .font = MS13, .color = vcl::clWindow, .count = 4},
    ControlSpec{.name = "edit2", .kind = Kind::Edit, .parent = nullptr, .left = 172, .top = 11, .width = 221,
                .height = 24, .font = MS13, .flags = Disabled, .color = vcl::clWindow},
    ControlSpec{.name = "Edit1", .kind = Kind::Edit, .parent = nullptr, .left = 175, .top = 13, .width = 215,
                .height = 19, .font = MS13, .flags = NoBorder, .color = vcl::clWindow},
    ControlSpec{.name = "configpan", .kind = Kind::Panel, .parent = nullptr, .left = 15, .top = 6, .width = 384,
                .height = 221, .flags = Hidden, .bevelWidth = 1},
    ControlSpec{.name = "Label1", .kind = Kind::Label, .parent = "configpan", .left = 15, .top = 6, .width = 146,
                .height = 16, .font = MS13, .text = "Source Location", .fontColor = vcl::clBlue},
    ControlSpec{.name = "drivelist", .kind = Kind::DriveBox, .parent = "configpan", .left = 16, .top = 26,
                .width = 145, .height = 22, .font = MS13},
    ControlSpec{.name = "dirlist", .kind = Kind::DirList, .parent = "configpan", .left = 16, .top = 53, .width = 145,
                .height = 151, .font = MS13},
    ControlSpec{.name = "sourcecheck", .kind = Kind::RadioButton, .parent = "configpan", .left = 195, .top = 42,
                .width = 176, .height = 17, .font = MS13, .text = " Source Location", .flags = Bold},
    ControlSpec{.name = "sourcepan", .kind = Kind::Panel, .parent = "configpan", .left = 215, .top = 61,
                .width = 152, .height = 23, .font = MS13, .color = vcl::clWhite, .bevelWidth = 1},
    ControlSpec{.name = "sourceedit", .kind = Kind::Label, .parent = "sourcepan", .left = 4, .top = 3, .width = 143,
                .height = 16, .font = MS13},
    ControlSpec{.name = "destcheck", .kind = Kind::RadioButton, .parent = "configpan", .left = 195, .top = 90,
                .width = 176, .height = 17, .font = MS13, .text = " Destination Location"},
    ControlSpec{.name = "destpan", .kind = Kind::Panel, .parent = "configpan", .left = 215, .top = 109,
                .width = 152, .height = 23, .font = MS13, .bevelWidth = 1},
    ControlSpec{.name = "destedit", .kind = Kind::Edit, .parent = "destpan", .left = 4, .top = 2, .width = 146,
                .height = 18, .font = MS13, .flags = NoBorder | NoTabStop},
    ControlSpec{.name = "Label5", .kind = Kind::Label, .parent = "configpan", .left = 273, .top = 132, .width = 77,
                .height = 13, .font = MS11, .text = "create if needed"},
    ControlSpec{.name = "createdestcheck", .kind = Kind::CheckBox, .parent = "configpan", .left = 352, .top = 132,
                .width = 15, .height = 13, .font = MS11, .flags = Checked},
    ControlSpec{.name = "deletecheck", .kind = Kind::RadioButton, .parent = "configpan", .left = 195, .top = 151,
                .width = 176, .height = 17, .font = MS13, .text = " Delete First"},
    ControlSpec{.name = "deletepan", .kind = Kind::Panel, .parent = "configpan", .left = 216, .top = 168,
                .width = 152, .height = 23, .font = MS13, .bevelWidth = 1},
    ControlSpec{.name = "deleteedit", .kind = Kind::Label, .parent = "deletepan", .left = 4, .top = 3, .width = 143,
                .height = 16, .font = MS13, .hint = "Select a root dir to clear"},
    ControlSpec{.name = "getbutton", .kind = Kind::Button, .parent = nullptr, .left = 404, .top = 50, .width = 100,
                .height = 26, .font = MS13, .text = "Unzip"},
    ControlSpec{.name = "helper", .kind = Kind::Memo, .parent = nullptr, .left = 13, .top = 5, .width = 389,
                .height = 223, .font = MS13, .text = kHelpText, .flags = Hidden | ReadOnly | VScroll},
    ControlSpec{.name = "closebutton", .kind = Kind::Button, .parent = nullptr, .left = 404, .top = 11,
                .width = 100, .height = 26, .font = MS13, .text = "Close"},
    ControlSpec{.name = "BitBtn1", .kind = Kind::BitBtn, .parent = nullptr, .left = 432, .top = 213, .width = 20,
                .height = 20, .flags = NoTabStop, .hint = "Help"},
    ControlSpec{.name = "UC", .kind = Kind::Button, .parent = nullptr, .left = 404, .top = 80, .width = 100,
                .height = 26, .font = MS11, .text = "Unzip && Close"},
    ControlSpec{.name = "US", .kind = Kind::Button, .parent = nullptr, .left = 404, .top = 109, .width = 100,
                .height = 26, .font = MS11, .text = "Unzip && Shutdown"},
    ControlSpec{.name = "MD", .kind = Kind::Button, .parent = nullptr, .left = 404, .top = 139, .width = 100,
                .height = 26, .font = MS13, .text = "Make A: disk"},
    ControlSpec{.name = "config", .kind = Kind::Button, .parent = nullptr, .left = 404, .top = 169, .width = 100,
                .height = 26, .font = MS13, .text = "Configure"},
    ControlSpec{.name = "BitBtn2", .kind = Kind::BitBtn, .parent = nullptr, .left = 458, .top = 213, .width = 20,
                .height = 20, .flags = NoTabStop, .hint = "About"},
    ControlSpec{.name = "messpan", .kind = Kind::Panel, .parent = nullptr, .left = 88, .top = 63, .width = 327,
                .height = 117, .flags = Hidden | SingleBorder | RaisedOuterLoweredInner, .color = vcl::clAqua,
                .bevelWidth = 3},
    ControlSpec{.name = "messlabel", .kind = Kind::Label, .parent = "messpan", .left = 9, .top = 33, .width = 309,
                .height = 37, .font = MS13, .flags = Bold | Centred},
    ControlSpec{.name = "messclosebut", .kind = Kind::Button, .parent = "messpan", .left = 122, .top = 73,
                .width = 89, .height = 33, .text = "OK"},
};

// The form's font is returned as it is, so Bold has no effect on an entry that names no font.
QFont fontOf(const FontSpec& f, bool bold, const QFont& formFont) {
  if (!f.name) return formFont;
  return vcl::makeFont(f.name, f.height, bold);
}

// Builds one widget and sets what depends on its kind inside the switch, and name, font, hint and
// focus rules after it. Place and visibility are left to buildControls. No handlers of the window
// are attached yet, so setting a caption or a tick here runs none of them.
QWidget* create(const ControlSpec& s, QWidget* parent, const QFont& formFont) {
  // s.flags & Bold gives 64 or 0, which becomes true or false as the bool parameter.
  const QFont font = fontOf(s.font, s.flags & Bold, formFont);
  QWidget* w = nullptr;
  // A new Kind needs its own case: w would otherwise still be null when the lines after the switch
  // use it.
  switch (s.kind) {
    case Kind::FountainFill: {
      auto* f = new controls::TFountainFill(parent);
      // count has a meaning per kind: steps of the fill here (100), columns for the list box (4).
      f->setSteps(s.count);
      w = f;
      break;
    }
    case Kind::Image: {
      auto* img = new vcl::Image(parent);
      // The picture is drawn at 270 x 161, the size of the about entry; a change to one calls for
      // the same change to the other.
      img->setPicture(QPixmap::fromImage(aboutPicture()));
      w = img;
      break;
    }
    case Kind::Label: {
      auto* l = new vcl::Label(parent);
      l->setCaption(s.text);
      l->setFontColor(s.fontColor);
      if (s.flags & Centred) {
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        l->setWholeLines(true);
      }
      w = l;
      break;
    }
    case Kind::Memo: {
      auto* m = new vcl::Memo(parent);
      m->setLines(s.text);
      m->setReadOnly(s.flags & ReadOnly);
      m->setVerticalScrollBarPolicy((s.flags & VScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      w = m;
      break;
    }
    case Kind::ListBox: {
      auto* lb = new vcl::ListBox(parent);
      lb->setColumns(s.count);
      lb->setItemHeight(16);
      w = lb;
      break;
    }
    case Kind::Edit: {
      auto* e = new vcl::Edit(parent);
      // Entries that give no colour get clBtnFace, so destedit starts in the same colour
      // checkClick gives it while unselected.
      e->setColor(s.color);
      if (s.flags & NoBorder) e->setFrame(false);
      w = e;
      break;
    }
    case Kind::Panel: {
      auto* p = new vcl::Panel(parent);
      p->setColor(s.color);
      p->setSingleBorder(s.flags & SingleBorder);
      if (s.flags & RaisedOuterLoweredInner)
        p->setBevels(vcl::Bevel::Raised, vcl::Bevel::Lowered, s.bevelWidth);
      else
        p->setBevels(vcl::Bevel::Raised, vcl::Bevel::None, s.bevelWidth);
      w = p;
      break;
    }
    case Kind::Button: {
      auto* b = new vcl::Button(parent);
      b->setCaption(s.text);
      w = b;
      break;
    }
    case Kind::RadioButton: {
      auto* r = new vcl::RadioButton(parent);
      r->setText(QString::fromUtf8(s.text));
      w = r;
      break;
    }
    case Kind::CheckBox: {
      auto* c = new vcl::CheckBox(parent);
      c->setText(QString::fromUtf8(s.text));
      c->setChecked(s.flags & Checked);
      w = c;
      break;
    }
    case Kind::DriveBox:
      w = new vcl::TDriveComboBox(parent);
      break;
    case Kind::DirList: {
      auto* d = new vcl::TDirectoryListBox(parent);
      d->setItemHeight(16);
      w = d;
      break;
    }
    case Kind::BitBtn: {
      auto* b = new vcl::BitBtn(parent);
      // Compared as std::string to match the characters, not the pointers. A BitBtn of another
      // name gets the light bulb, so a third button would need its own choice here.
      const QImage glyph = std::string(s.name) == "BitBtn1" ? helpGlyph() : aboutGlyph();
      b->setGlyph(QPixmap::fromImage(glyph), QPixmap::fromImage(greyedGlyph(glyph)));
      w = b;
      break;
    }
  }
  w->setObjectName(QString::fromLatin1(s.name));
  w->setFont(font);
  // An entry without a hint has an empty string, not null, so its first character can be read; a
  // null hint in the table would break this.
  if (*s.hint) w->setToolTip(QString::fromUtf8(s.hint));
  // ClickFocus takes the control out of the Tab chain but still lets a mouse click focus it.
  if (s.flags & NoTabStop) w->setFocusPolicy(Qt::ClickFocus);
  if (s.flags & Disabled) {
    w->setEnabled(false);
    w->setFocusPolicy(Qt::NoFocus);
  }
  return w;
}

}  // namespace

// The client size is repeated in the FountainFill1 entry; the window takes over caption, font and
// size from here before it builds the controls.
const FormSpec kMainForm{"Tavro", 514, 253, {"System", 13}};

std::span<const ControlSpec> mainLayout() { return kLayout; }

std::map<std::string, QWidget*> buildControls(vcl::Form& form, std::span<const ControlSpec> layout) {
  std::map<std::string, QWidget*> byName;
  const QFont formFont = form.font();
  for (const ControlSpec& s : layout) {
    QWidget* parent = &form;
    QPoint origin;
    if (s.parent) {
      auto it = byName.find(s.parent);
      // The layout is built into the program, so an unknown parent, or one listed after its child,
      // is a programming error and stops the window's construction.
      if (it == byName.end()) throw std::logic_error(std::string("layout: unknown parent ") + s.parent);
      parent = it->second;
      // A panel's children are placed from its client origin. If clientOrigin() gave (4, 4),
      // messlabel at (9, 33) would land at (13, 37).
      if (auto* panel = qobject_cast<vcl::Panel*>(parent)) origin = panel->clientOrigin();
    }
    QWidget* w = create(s, parent, formFont);
    // Filling happens once, from the form's size at this moment; the entry's own place and size
    // are ignored.
    if (s.flags & AlignClient)
      w->setGeometry(0, 0, form.width(), form.height());
    else
      w->setGeometry(s.left + origin.x(), s.top + origin.y(), s.width, s.height);
    // Later controls lie over earlier ones.
    w->raise();
    // The explicit show matters before the window is on screen: a new child widget counts as
    // hidden until then, and mainform's shown() goes by isHidden().
    w->setVisible(!(s.flags & Hidden));
    // A second entry with the same name would replace the first here, leaving that widget on the
    // form but out of reach by name.
    byName[s.name] = w;
  }
  return byName;
}

}  // namespace mainwindow
