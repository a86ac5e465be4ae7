// The main window's controls as the tests reach them: through the layout,
// each found by its objectName() among the window's own children (a dialog
// the window owns has controls of the same names).
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "controls/fountainfill.h"
#include "mainwindow/controllist.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/filectrls.h"
#include "platform/vcl/menus.h"

namespace tavro_test {

struct MainControls {
  explicit MainControls(const QWidget& form) : PopupMenu1(find<vcl::PopupMenu>(form, "PopupMenu1")) {
#define TAVRO_FIND_CONTROL(Class, name) name = find<Class>(form, #name);
    TAVRO_MAIN_CONTROLS(TAVRO_FIND_CONTROL)
#undef TAVRO_FIND_CONTROL
  }

  template <class T>
  static T* find(const QWidget& form, const char* name) {
    for (T* o : form.findChildren<T*>(QString::fromLatin1(name))) {
      if constexpr (std::is_base_of_v<QWidget, T>) {
        if (o->window() == &form) return o;
      } else if (o->parent() == &form) {
        return o;
      }
    }
    throw std::logic_error(std::string("no control ") + name + " in the main window");
  }

  vcl::PopupMenu* PopupMenu1;
#define TAVRO_DECLARE_CONTROL(Class, name) Class* name = nullptr;
  TAVRO_MAIN_CONTROLS(TAVRO_DECLARE_CONTROL)
#undef TAVRO_DECLARE_CONTROL
};

// The controls of a main window, looked up afresh.
inline MainControls ui(const QWidget& form) { return MainControls(form); }

}  // namespace tavro_test
