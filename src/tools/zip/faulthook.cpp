#include "tools/zip/faulthook.h"

namespace tavrozip {

bool FaultHook::install() {
  std::lock_guard lock(lock_);
  if (installed_.load()) return true;
  struct sigaction sa {};
  sa.sa_sigaction = handler_;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(sig_, &sa, &previous_) != 0) return false;
  installed_.store(true);
  return true;
}

void FaultHook::standAside(const siginfo_t* info) {
  installed_.store(false);
  ::sigaction(sig_, &previous_, nullptr);
  // Sent, not a fault: it means what it says. A fault happens again on return.
  if (info->si_code <= 0) ::raise(sig_);
}

}  // namespace tavrozip
