// The floor for extracting an archive: makes the same folders, then the same
// files with the same sizes on every core, writing bytes already in memory.
// No inflating, no checks, no times: what no extractor can beat.
// With --inflate each file's bytes are first inflated from the archive (one
// libdeflate call, nothing checked): the floor of any extractor that has to
// inflate, which shows how far the first floor can be reached at all.
// --safe adds what an extractor may not leave out: the CRC check, the file's
// time, and a file that gets its name only once it is whole (O_TMPFILE,
// then linkat).
//   floor_create [--inflate | --safe] ARCHIVE FOLDER
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libdeflate.h>

#include "platform/dos/dos.h"
#include "tools/zip/span_reader.h"

int main(int argc, char** argv) {
  const bool safe = argc == 4 && std::string(argv[1]) == "--safe";
  const bool inflate = safe || (argc == 4 && std::string(argv[1]) == "--inflate");
  if (argc != 3 && !inflate) {
    std::fprintf(stderr, "usage: %s [--inflate | --safe] ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  argv += inflate;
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
  std::map<std::string, int> folderFds;
  folderFds[""] = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const auto& f : folders) {
    ::mkdir((root + "/" + f).c_str(), 0755);
    if (safe) folderFds[f] = ::open((root + "/" + f).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  const std::vector<char> bytes(biggest, 'x');
  // Runs of neighbouring entries, as an extractor would take them: threads
  // in different folders do not wait on each other's folder lock.
  constexpr std::size_t kRun = 64;
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  auto work = [&] {
    libdeflate_decompressor* inflater = inflate ? libdeflate_alloc_decompressor() : nullptr;
    std::vector<char> own;  // as big as this thread's biggest entry
    for (std::size_t run; (run = next.fetch_add(kRun)) < files.size();) {
      for (std::size_t i = run; i < std::min(files.size(), run + kRun); ++i) {
        const tavrozip::ZipEntry& e = *files[i];
        const char* data = bytes.data();
        if (inflate) {
          tavrozip::Position pos;
          std::string why;
          if (own.size() < e.usize) own.resize(e.usize);
          const std::uint8_t* in = archive->dataStart(e, pos, why) ? archive->mapped(pos, e.csize) : nullptr;
          // Writers store what deflate would not shrink (random bytes, pictures).
          if (in && e.method == 0 && e.csize == e.usize) {
            data = reinterpret_cast<const char*>(in);
          } else {
            if (!in || e.method != 8 ||
                libdeflate_deflate_decompress(inflater, in, e.csize, own.data(), e.usize, nullptr) != LIBDEFLATE_SUCCESS)
              ++failed;
            data = own.data();
          }
        }
        if (safe) {
          if (libdeflate_crc32(0, data, e.usize) != e.crc) ++failed;
          const std::size_t slash = e.name.rfind('/');
          const int dir = folderFds[slash == std::string::npos ? "" : e.name.substr(0, slash)];
          const int fd = ::openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
          const struct timespec times[2] = {{e.modTime(), 0}, {e.modTime(), 0}};
          if (fd < 0 || ::write(fd, data, e.usize) != static_cast<ssize_t>(e.usize) || ::futimens(fd, times) != 0 ||
              ::linkat(fd, "", dir, e.name.substr(slash + 1).c_str(), AT_EMPTY_PATH) != 0)
            ++failed;
          if (fd >= 0) ::close(fd);
          continue;
        }
        const int fd = ::open((root + "/" + e.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data, e.usize) != static_cast<ssize_t>(e.usize)) ++failed;
        if (fd >= 0) ::close(fd);
      }
    }
    if (inflater) libdeflate_free_decompressor(inflater);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < dos::usableCores(); ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  return failed ? 1 : 0;
}
