// The one table of the programs Tavro has started, and what the process
// runner keeps beside it. Every piece of the runner works on
// Registry::get(); tests start each case from an empty table.
#pragma once

#include <QPointer>
#include <QStringDecoder>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/dos/uniquefd.h"
#include "platform/proc/programconsole.h"
#include "platform/proc/progresschannel.h"
#include "platform/proc/process.h"

class QSocketNotifier;
class QTimer;

namespace win::detail {

struct Instance {
  UINT handle = 0;
  pid_t pid = 0;
  dos::UniqueFd pidfd;
  dos::UniqueFd outFd;
  dos::UniqueFd inFd;
  QSocketNotifier* exitNote = nullptr;
  QSocketNotifier* outNote = nullptr;
  QTimer* exitPoll = nullptr;  // when the kernel has no pidfd
  bool running = true;
  bool windowOpen = true;
  bool autoClose = false;  // hidden: the window goes with the program
  bool retired = false;
  InstanceOutcome outcome;
  std::string partial;
  std::string ownPrefix;  // "pkunzip:" for pkunzip.exe
  std::unique_ptr<QStringDecoder> decoder;
  ProgramConsole* console = nullptr;  // until it tells it has gone
  std::unique_ptr<ProgressChannel> progress;  // where its figures come, apart from its output
};

// What SetProgramVariable gave.
struct ProgramVariable {
  std::string name;
  std::string entry;  // "NAME=value", as the environment holds it
};

class Registry {
 public:
  // Made once and never destroyed, so it outlives every static that ends a
  // program at exit.
  static Registry& get();

  Instance* find(UINT handle);
  // A handle of 32 or more that no instance holds; 0 when all are taken.
  UINT nextHandle();
  // Empties the table (tests only; its programs must be over).
  void reset();

  // The instance table.
  std::map<UINT, std::unique_ptr<Instance>> instances;
  std::deque<UINT> retired;          // over, oldest first; their outcomes are kept a while
  std::vector<pid_t> groupsStarted;  // every process group started, for the tests
  UINT next = kFirstHandle;

  // How programs meet the operator.
  bool standardStreams = false;
  bool consolesShown = true;
  bool standardOutputGone = false;
  int standardOutputErrno = 0;

  // What the programs are handed.
  std::vector<ProgramVariable> programVariables;
  std::map<int, dos::UniqueFd> programDescriptors;  // our copies, by the program's number

  // The tool's figures on our terminal: the line and whether it is drawn.
  std::string terminalLine;
  bool terminalShown = false;

  std::atomic<std::uint64_t> exitCalls{0};  // ExitWindows, for the tests
  std::uint64_t happenings = 0;
  std::string lastLine;  // the last command line WinExec was given
  QPointer<QObject> waker;  // consolelink.cpp's Waker
  ConsoleMaker consoleMaker;
  bool exitHooksInstalled = false;
  bool handedOver = false;

  static constexpr UINT kFirstHandle = 32;
};

}  // namespace win::detail
