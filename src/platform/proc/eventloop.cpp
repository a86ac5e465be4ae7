#include "platform/proc/eventloop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <atomic>

namespace win {

namespace {

// The one flag of the loop; set from the main thread only, read anywhere.
std::atomic<bool>& terminatedFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

// A second pass of the posted events lets windows closed during this pass
// go now (a closed console must be gone before the wait looks again). It
// keeps Qt's loop-level rule: what a handler still running released stays
// until that handler has returned, so a wait never frees what a handler
// further up still uses.
void ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, 0);
}

void WaitMessage() {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents(nullptr, 0);
}

void WaitMessageFor(int ms) {
  // Its own expiry is the event that ends the sleep when nothing else comes.
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(ms < 0 ? 0 : ms);
  WaitMessage();
}

bool Terminated() { return terminatedFlag().load(); }

void Terminate() {
  terminatedFlag() = true;
  if (auto* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

void resetTerminatedForTesting() { terminatedFlag() = false; }

}  // namespace win
