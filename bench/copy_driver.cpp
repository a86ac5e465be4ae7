// Copies one file with Make A: disk's own copy, for bench/copy. The drive
// table comes from the platform.ini that the script writes.
#include <cstdio>
#include <exception>

#include "jobs/copyfile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  try {
    jobs::CopyFileTo(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
