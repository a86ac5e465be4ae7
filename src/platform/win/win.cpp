/*
 * Answers a few Windows calls with Qt: windows are searched among the application's top-level
 * widgets, closed through its event loop, and message boxes run as a modal QMessageBox. A handle
 * from FindWindow can go to PostMessage, which tracks the widget until the queued close runs.
 */
#include "platform/win/win.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "platform/dos/dos.h"
#include "platform/proc/instances.h"
#include "platform/vcl/application.h"
#include "platform/win/testing.h"

namespace win {

namespace {
std::uint64_t findCalls = 0;
MessageBoxHook boxHook;
}  // namespace

std::uint32_t GetWinFlags() { return dos::systemNT() ? WF_WINNT : 0; }

HWND FindWindow(const char* className, const char* title) {
  ++findCalls;
  // A null title finds nothing, while a null className accepts windows of every class.
  if (!title || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  const QString wanted = QString::fromUtf8(title);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() != wanted) continue;
    if (className && qstrcmp(w->metaObject()->className(), className) != 0) continue;
    return w;
  }
  return nullptr;
}

bool PostMessage(HWND wnd, UINT msg, std::uintptr_t, std::intptr_t) {
  if (!wnd || msg != WM_CLOSE || !QCoreApplication::instance()) return false;
  QPointer<QWidget> target(wnd);
  // Handled on the next pass of the message loop, as a posted message is.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [target] {
        // close() returns false when the window refuses, and then no wait is woken.
        if (target && target->close()) detail::wakeWaits();
      },
      Qt::QueuedConnection);
  return true;
}

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  // The hook comes before the GUI check, so it also answers where no QApplication exists.
  if (boxHook) return boxHook(text, caption, type);
  // The low four bits choose the buttons and the next four the icon: 0x0024 is Yes/No with a
  // question mark.
  const bool yesNo = (type & 0x000F) == MB_YESNO;
  // Without a GUI, or once the program was told to end, nobody can answer.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || vcl::Application::instance().Terminated())
    return yesNo ? IDNO : IDOK;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0x00F0) {
    case MB_ICONSTOP: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text),
                  yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
  const int r = box.exec();
  if (!yesNo) return IDOK;
  return r == QMessageBox::Yes ? IDYES : IDNO;
}

void setMessageBoxHook(MessageBoxHook hook) { boxHook = std::move(hook); }

int MulDiv(int a, int b, int d) {
  if (d == 0) return -1;
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  std::int64_t q = p / d;
  const std::int64_t r = p % d;
  // Half away from zero: compare twice the remainder with the divisor.
  const std::int64_t absR = r < 0 ? -r : r;
  const std::int64_t absD = d < 0 ? -static_cast<std::int64_t>(d) : d;
  // Division truncates toward zero, so q may be 0 and carry no sign; the operands give it. For
  // -1*1/2, q is 0 and r is -1, and the result becomes -1.
  if (2 * absR >= absD) q += ((p < 0) != (d < 0)) ? -1 : 1;
  // Tested after rounding, which can itself pass the limit: 65535*65537/2 truncates to 2147483647,
  // rounds up to 2147483648 and returns -1.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

namespace testing {
std::uint64_t findWindowCalls() { return findCalls; }
}  // namespace testing

}  // namespace win
