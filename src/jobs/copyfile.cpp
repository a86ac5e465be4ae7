#include "jobs/copyfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/dos/sharing.h"
#include "platform/dos/uniquefd.h"

namespace jobs {

namespace {

std::string withPath(const char* text, const std::string& path) { return std::string(text) + " " + path; }

// Opens for reading without blocking on a FIFO or a device, and takes a
// shared lock so that a writer holding an exclusive one is not read half-way.
bool openSource(const std::string& path, dos::UniqueFd& src, struct stat& st) {
  const dos::HostPath host = dos::toHost(path);
  if (!host.ok) return false;
  src.reset(::open(host.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!src || ::fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int r;
  do r = ::flock(src.get(), LOCK_SH | LOCK_NB);
  while (r != 0 && errno == EINTR);
  // Where the file system has no such locks, the copy goes on without one.
  return r == 0 || (errno != EWOULDBLOCK && errno != EINTR);
}

// A file begun here that cannot be finished is never left behind cut.
template <class Error>
[[noreturn]] void discard(dos::File& out, const std::string& hostPath, const std::string& text) {
  out.close();
  dos::DeleteFile(hostPath);
  throw Error(text);
}

}  // namespace

void CopyFileTo(const std::string& source, const std::string& destination) {
  const std::string expanded = dos::ExpandFileName(destination);
  auto buffer = std::make_unique<char[]>(kCopyChunk);

  dos::UniqueFd src;  // closed however the copy ends
  struct stat st {};
  if (!openSource(source, src, st)) throw EFOpenError(withPath("Cannot open file", source));

  const dos::HostPath dest = dos::toHost(expanded);
  if (!dest.ok) throw EFCreateError(withPath("Cannot create file", expanded));
  struct stat existing {};
  const bool exists = ::lstat(dest.path.c_str(), &existing) == 0;
  // Truncating the source itself would lose it; a link to it is replaced.
  if (exists && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) return;

  // So that a:\pkunzip.exe can be run from the diskette.
  const mode_t exec = st.st_mode & 0111 & ~dos::currentUmask();
  dos::File out;
  if (out.open(dest.path, dos::File::Mode::Create, static_cast<int>(0666 | exec)) != 0)
    throw EFCreateError(withPath("Cannot create file", expanded));
  struct stat made {};
  if (::fstat(out.fd(), &made) == 0 && (made.st_mode & 0111) != exec)
    ::fchmod(out.fd(), (made.st_mode & 0666) | exec);

  const std::string writeError = withPath("Cannot write file", expanded);
  for (;;) {
    const std::int64_t n = ::read(src.get(), buffer.get(), kCopyChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) discard<EFReadError>(out, dest.path, withPath("Cannot read file", source));
    if (n > 0 && out.write(buffer.get(), static_cast<std::size_t>(n)) != 0)
      discard<EFWriteError>(out, dest.path, writeError);
    if (static_cast<std::size_t>(n) < kCopyChunk) break;
  }
  if (out.close() != 0) discard<EFWriteError>(out, dest.path, writeError);
}

bool CreateFileWith(const std::string& path, const std::string& bytes) {
  const dos::HostPath host = dos::toHost(path);
  if (!host.ok) throw EFCreateError(withPath("Cannot create file", path));
  dos::File out;
  const int rc = out.open(host.path, dos::File::Mode::CreateNew);
  if (rc == dos::errFileExists) return false;
  if (rc != 0) throw EFCreateError(withPath("Cannot create file", path));
  const std::string writeError = withPath("Cannot write file", path);
  // The lab's group edits and rewrites what one of its members began.
  if (!dos::shareInFolder(out.fd(), host.path, std::nullopt)) discard<EFWriteError>(out, host.path, writeError);
  if (out.write(bytes.data(), bytes.size()) != 0 || out.close() != 0)
    discard<EFWriteError>(out, host.path, writeError);
  return true;
}

}  // namespace jobs
