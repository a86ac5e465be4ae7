// One settings write into the given tavro.ini, for bench/settings: prints
// the seconds it took and the process's peak resident memory in KiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "settings/settings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST-PATH-OF-TAVRO.INI\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    settings::SettingsFile(argv[1]).WriteValue(settings::kMainSection, "thefile", "d:\\zips\\new.zip");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld\n", took.count(), ru.ru_maxrss);
  return 0;
}
