// The start of every test that drives the whole main window.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tavro_test {

// Why such a test cannot run here: a tool of ours not built, or Info-ZIP zip
// missing (it makes the test archives). Empty when it can.
std::string missingForMainWindow(std::initializer_list<const char*> tools);

// A fresh application titled "Tavro": error boxes land in `errors` instead
// of on the screen, and popup menus close at once.
void freshApplication(std::vector<std::string>& errors);

}  // namespace tavro_test
