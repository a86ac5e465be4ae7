// A started program's console, as the window layer plugs it in, its figures,
// and the waker through which a wait sleeping in the event loop sees what
// happened.
#include <QCoreApplication>
#include <QEvent>

#include "platform/proc/instances.h"
#include "platform/proc/progresschannel.h"
#include "platform/proc/runner.h"

namespace win {

namespace detail {

// Posted to make a sleeping wait take another pass.
class Waker : public QObject {
 public:
  bool pending = false;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      pending = false;
      return true;
    }
    return QObject::event(e);
  }
};

namespace {

Waker* theWaker() {
  QPointer<QObject>& w = Registry::get().waker;
  if (!w && QCoreApplication::instance()) {
    w = new Waker;
  }
  return static_cast<Waker*>(w.data());
}

}  // namespace

QObject* waker() { return theWaker(); }

void wakeWaits() {
  ++Registry::get().happenings;
  if (!QCoreApplication::instance()) return;
  Waker* w = theWaker();
  if (!w || w->pending) return;
  w->pending = true;
  QCoreApplication::postEvent(w, new QEvent(QEvent::User));
}

bool consolesWanted() {
  const Registry& reg = Registry::get();
  return !reg.standardStreams && reg.consoleMaker;
}

void openConsole(Instance& in, const QString& programName, UINT show) {
  const Registry& reg = Registry::get();
  in.console = reg.consoleMaker(in.handle, programName, reg.consolesShown ? show : SW_HIDE);
}

void showProgress(UINT h, const std::string& line) {
  Instance* in = Registry::get().find(h);
  if (!in) return;
  if (Registry::get().standardStreams) terminal::show(line);
  else if (in->console) in->console->showProgress(QString::fromStdString(line));
}

}  // namespace detail

void PlugConsoles(ConsoleMaker maker) { detail::Registry::get().consoleMaker = std::move(maker); }

}  // namespace win
