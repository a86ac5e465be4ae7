// The floor for extracting an archive: makes the same folders, then the same
// files with the same sizes on every core, writing bytes already in memory.
// No inflating, no checks, no times: what no extractor can beat.
//   floor_create ARCHIVE FOLDER
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/zip/cores.h"
#include "tools/zip/span_reader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  std::string error;
  auto archive = tavrozip::Archive::open(argv[1], error);
  if (!archive) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string root = argv[2];
  ::mkdir(root.c_str(), 0755);
  std::set<std::string> folders;
  std::vector<const tavrozip::ZipEntry*> files;
  std::uint64_t biggest = 0;
  for (const auto& e : archive->entries()) {
    for (std::size_t p = e.name.find('/'); p != std::string::npos; p = e.name.find('/', p + 1))
      folders.insert(e.name.substr(0, p));
    if (e.isDir()) continue;
    files.push_back(&e);
    biggest = std::max(biggest, e.usize);
  }
  for (const auto& f : folders) ::mkdir((root + "/" + f).c_str(), 0755);
  const std::vector<char> bytes(biggest, 'x');
  // Runs of neighbouring entries, as an extractor would take them: threads
  // in different folders do not wait on each other's folder lock.
  constexpr std::size_t kRun = 64;
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  auto work = [&] {
    for (std::size_t run; (run = next.fetch_add(kRun)) < files.size();) {
      for (std::size_t i = run; i < std::min(files.size(), run + kRun); ++i) {
        const int fd = ::open((root + "/" + files[i]->name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), files[i]->usize) != static_cast<ssize_t>(files[i]->usize)) ++failed;
        if (fd >= 0) ::close(fd);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < tavrozip::usableCores(); ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return failed ? 1 : 0;
}
