// A handler of our own for a fault signal that stands aside for any fault
// it does not own: a real crash, or a signal someone sent, then goes where it
// would have gone without us.
#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>

namespace tavrozip {

class FaultHook {
 public:
  using Handler = void (*)(int, siginfo_t*, void*);
  FaultHook(int sig, Handler handler) : sig_(sig), handler_(handler) {}
  // Puts ours in place, again if it stood aside and whatever was there
  // before lived through the fault. False when the signal cannot be caught.
  bool install();
  // From the handler, for a fault that is not ours: async-signal-safe.
  void standAside(const siginfo_t* info);

 private:
  int sig_;
  Handler handler_;
  struct sigaction previous_ {};
  std::atomic<bool> installed_{false};
  std::mutex lock_;
};

}  // namespace tavrozip
