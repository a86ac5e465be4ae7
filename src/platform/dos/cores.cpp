// What the host gives this process to run on.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/dos/dos.h"

namespace dos {

unsigned usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace dos
