// What Tavro took from the Windows API that needs windows: window search and
// close requests, message boxes; flags and MulDiv. Starting programs, ticks,
// shutdown and the job lock are in platform/proc/process.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/proc/process.h"

class QWidget;

namespace win {

using HWND = QWidget*;

constexpr std::uint32_t WF_WINNT = 0x4000;
constexpr UINT WM_CLOSE = 0x0010;

// WF_WINNT when platform.ini says NT=1 (the default).
std::uint32_t GetWinFlags();

// Top-level windows of Tavro (forms, dialogs, consoles) by exact title.
HWND FindWindow(const char* className, const char* title);
// WM_CLOSE closes the window on the next pass of the message loop. A window
// that has gone meanwhile is ignored.
bool PostMessage(HWND wnd, UINT msg, std::uintptr_t wParam, std::intptr_t lParam);

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// A modal box; a box that a signal ends answers No (or OK). Once the
// program was told to end, it answers so at once without a box.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
// Tests answer message boxes; the hook gets text, caption and type.
using MessageBoxHook = std::function<int(const std::string&, const std::string&, UINT)>;
void setMessageBoxHook(MessageBoxHook hook);

// a*b/d with a 64-bit product, rounded half away from zero; -1 when d is 0.
int MulDiv(int a, int b, int d);

}  // namespace win
