// Helpers for the pkzip tests: running the tool and its peers as child
// processes, and reading back what an archive says about its entries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pkzip_test {

struct Run {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out, err;
};

// Called for every line the child writes to standard output; whatever it
// returns (if anything) is written to the child's input.
using OnLine = std::function<std::optional<std::string>(const std::string& line)>;

// Runs program with args in cwd (empty: the test's own). The child's input
// is closed at once unless onLine is given, in which case it is closed when
// the child ends.
Run run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = {},
        OnLine onLine = {});

std::string pkzip();
bool havePeer(const std::string& name);

// One central directory record, as stored.
struct CentralEntry {
  std::string name;
  std::uint16_t madeBy = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
  std::uint32_t crc = 0, externalAttr = 0, diskStart = 0;
  std::uint64_t csize = 0, usize = 0, offset = 0;
  std::map<std::uint16_t, std::string> extra;  // by tag
};

struct CentralDirectory {
  bool ok = false;
  std::uint32_t thisDisk = 0, cdDisk = 0;
  std::uint64_t entriesHere = 0, entries = 0;
  bool zip64 = false;
  std::vector<CentralEntry> records;
};

// Reads the central directory at the end of a (last) volume.
CentralDirectory readCentral(const std::string& hostPath);

// Writes size bytes of noise (does not compress) or of text (compresses).
void writeNoise(const std::string& hostPath, std::size_t size, unsigned seed);
void writeText(const std::string& hostPath, std::size_t size, unsigned seed);

}  // namespace pkzip_test
