// Writes the template of ribbo.bat, byte for byte as Make A: disk makes it,
// for the package to put into the group's folder once.
#include <cstdio>
#include <string>

#include "jobs/batchfile.h"

int main() {
  const std::string bytes = jobs::batchFileBytes();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}
