// A started program's console window, its figures, and the waker through
// which a wait sleeping in the event loop sees what happened.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "platform/win/instances.h"
#include "platform/win/progresschannel.h"
#include "platform/win/runner.h"

namespace win::detail {

// Posted to make a sleeping wait take another pass; also watches title
// changes of top-level windows, which a wait must see.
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
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::WindowTitleChange && o->isWidgetType() &&
        static_cast<QWidget*>(o)->isWindow())
      wakeWaits();
    return false;
  }
};

namespace {

Waker* theWaker() {
  QPointer<QObject>& w = Registry::get().waker;
  if (!w && QCoreApplication::instance()) {
    w = new Waker;
    QCoreApplication::instance()->installEventFilter(w);
  }
  return static_cast<Waker*>(w.data());
}

void showConsole(ConsoleWindow& c, UINT show) {
  switch (show) {
    case 2:  // SW_SHOWMINIMIZED
    case 6:  // SW_MINIMIZE
    case 7:  // SW_SHOWMINNOACTIVE
      c.showMinimized();
      break;
    case 3:  // SW_SHOWMAXIMIZED
      c.showMaximized();
      break;
    default:
      c.show();
      break;
  }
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
  return !Registry::get().standardStreams && qobject_cast<QApplication*>(QCoreApplication::instance());
}

void openConsole(Instance& in, const QString& programName, UINT show) {
  in.console = new ConsoleWindow(in.handle, programName);
  if (show != SW_HIDE && Registry::get().consolesShown) showConsole(*in.console, show);
}

void showProgress(UINT h, const std::string& line) {
  Instance* in = Registry::get().find(h);
  if (!in) return;
  if (Registry::get().standardStreams) terminal::show(line);
  else if (in->console) in->console->showProgress(QString::fromStdString(line));
}

}  // namespace win::detail
