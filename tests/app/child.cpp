/*
 * Builds the child's Setup in a lambda within the base initializer, so the environment is settled
 * before the base class is constructed; runToEnd joins construction and finish().
 */
#include "child.h"

namespace app_test {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& unset, Output output)
    : tavro_test::Child(argv, [&] {
        Setup setup;
        setup.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        // The caller's names add to the two display variables.
        setup.unset.insert(setup.unset.end(), unset.begin(), unset.end());
        setup.set = {"QT_QPA_PLATFORM=xcb"};
        setup.output = output;
        return setup;
      }()) {}

Ended runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& unset, Child::Output output) {
  Child child(argv, unset, output);
  return child.finish();
}

}  // namespace app_test
