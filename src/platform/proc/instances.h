// What a console window asks of the instance that owns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win::detail {

bool instanceRunning(std::uint16_t instance);
// SIGTERM to the program's process group, SIGKILL after a short grace.
void endInstance(std::uint16_t instance);
// SIGINT to the program's process group.
void interruptInstance(std::uint16_t instance);
void sendInput(std::uint16_t instance, const std::string& bytes);
// The window is closed; the instance goes out of use once its program ends.
void consoleClosed(std::uint16_t instance);
// Makes a wait sleeping in the event loop take another pass.
void wakeWaits();
// Our environment as every program Tavro starts inherits it: without the
// variables Tavro hands its tools itself (dos::kHandedVariables). No
// terminating null.
std::vector<char*> inheritedEnvironment();

}  // namespace win::detail
