// A real program run as a child process without a display, its standard
// streams in the test's hands.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace app_test {

using tavro_test::Ended;

class Child : public tavro_test::Child {
 public:
  // DISPLAY and WAYLAND_DISPLAY unset and QT_QPA_PLATFORM=xcb, so that any
  // GUI it loaded would end it at once. `unset` names further variables it
  // does not get.
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {},
                 Output output = Output::Pipe);
};

// Runs a program to its end with no input.
Ended runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {},
               Child::Output output = Child::Output::Pipe);

}  // namespace app_test
