#include "jobs/batchfile.h"

#include <string_view>

namespace jobs {

std::string batchFileBytes() {
  std::string out;
  for (char c : std::string_view(kBatchTemplate)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + "\r\n";
}

}  // namespace jobs
