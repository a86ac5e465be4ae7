// The text of the help memo.
#pragma once

namespace mainwindow {

extern const char* const kHelpText;

}  // namespace mainwindow
