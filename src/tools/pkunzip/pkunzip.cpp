// pkunzip.exe [options] zipspec [target] [filespec ...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/handed.h"
#include "platform/dos/progress.h"
#include "platform/dos/result.h"
#include "tools/zip/archive_check.h"
#include "tools/zip/cmdline.h"
#include "tools/zip/extractor.h"
#include "tools/zip/span_reader.h"
#include "tools/zip/summary.h"

using namespace tavrozip;

namespace {

// Is the folder the variable names the very target (the same folder, by
// whatever path)?
bool namesTarget(const char* variable, const std::string& targetHost) {
  const char* named = std::getenv(variable);
  struct stat a, b;
  return named && *named && ::stat(named, &a) == 0 && ::stat(targetHost.c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr const char* kUsage =
    "Usage: pkunzip.exe [options] zipspec [target] [filespec ...]\n"
    "  -d  recreate the stored folders under the target\n"
    "  -o  overwrite existing files without asking\n"
    "zipspec may hold wildcards (a:*.zip); the target defaults to the current folder.\n";

void usage() { std::fputs(kUsage, stderr); }

// One answer line from the operator; false at the end of input.
bool readAnswer(std::string& line) {
  char buf[512];
  if (!std::fgets(buf, sizeof buf, stdin)) return false;
  line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Keep the transcript readable when the input is not a terminal.
  if (!isatty(STDIN_FILENO)) std::fputc('\n', stdout);
  return true;
}

// False when the operator gives up (Esc or Q) or no answer can come.
bool askDisk(const std::string& prompt) {
  dos::ProgressPause quiet;
  std::fputs((prompt + " (Esc or Q to give up) ").c_str(), stdout);
  std::fflush(stdout);
  std::string line;
  if (!readAnswer(line)) return false;
  std::size_t p = line.find_first_not_of(" \t");
  char c = p == std::string::npos ? 0 : line[p];
  return c != '\x1b' && c != 'q' && c != 'Q';
}

// Only a drive that stands in for a diskette can have the next disk put in;
// elsewhere a prompt would wait for ever.
Answer askOverwrite(const std::string& name) {
  dos::ProgressPause quiet;
  for (;;) {
    std::fprintf(stdout, "Overwrite %s? (Yes/No/All) ", name.c_str());
    std::fflush(stdout);
    std::string line;
    if (!readAnswer(line)) return Answer::No;
    std::size_t p = line.find_first_not_of(" \t");
    char c = p == std::string::npos ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(line[p])));
    if (c == 'y') return Answer::Yes;
    if (c == 'n') return Answer::No;
    if (c == 'a') return Answer::All;
  }
}

// The archive file Tavro's job checked, handed open (dos::kArchiveFdVariable),
// is read in place of the file named, and only when it is that very file:
// one put under the name since the check is not the one checked.
std::unique_ptr<Archive> openHanded(int fd, const std::string& hostPath, const std::string& shown, std::string& error) {
  struct stat named {}, given {};
  const bool seen = ::stat(hostPath.c_str(), &named) == 0;
  if (!seen && errno != ENOENT && errno != ENOTDIR) {
    error = shown + ": " + couldNotRead(errno);
    return nullptr;
  }
  if (!seen || ::fstat(fd, &given) != 0 || named.st_dev != given.st_dev || named.st_ino != given.st_ino) {
    error = shown + ": " + kChangedWhileRead;
    return nullptr;
  }
  return Archive::openFile(dos::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), hostPath, error);
}

// The descriptor named in dos::kArchiveFdVariable; -1 (no file) for a value
// that is not a number. Empty when the variable is not set.
std::optional<int> handedArchive() {
  const char* value = std::getenv(dos::kArchiveFdVariable);
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 0 || fd > INT_MAX) return -1;
  return static_cast<int>(fd);
}

dos::Result<void> makeFolders(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return dos::fail("the target is not a folder");
  }
  std::size_t slash = host.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto above = makeFolders(host.substr(0, slash)); !above) return above;
  if (::mkdir(host.c_str(), 0777) != 0 && errno != EEXIST)
    return dos::fail(std::string("cannot make the target folder: ") + std::strerror(errno), errno);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // A console that goes away must not stop an extraction half done.
  std::signal(SIGPIPE, SIG_IGN);
  if (const auto status = answerInfoOption(argc, argv, "pkunzip.exe", kUsage)) return *status;
  CommandLine cl = parseCommandLine(argc, argv, "do");
  if (!cl.error.empty() || cl.args.empty()) {
    if (!cl.error.empty()) std::fprintf(stderr, "pkunzip: %s\n", cl.error.c_str());
    usage();
    return kExitUsage;
  }
  std::string zipspec = withDefaultExtension(cl.args[0]);
  std::string target;
  std::vector<std::string> filespecs;
  std::size_t rest = 1;
  // A second word with wildcards is a filespec, not a target.
  if (cl.args.size() > 1 && !hasWildcards(cl.args[1])) {
    target = cl.args[1];
    rest = 2;
  }
  filespecs.assign(cl.args.begin() + static_cast<std::ptrdiff_t>(rest), cl.args.end());

  std::string error;
  auto targetHost = target.empty() ? std::optional<std::string>(currentHostDir()) : toHostPath(target, &error);
  if (!targetHost) {
    std::fprintf(stderr, "pkunzip: error: %s\n", error.c_str());
    return kExitError;
  }
  auto archives = expandSpec(zipspec, false, true, &error);
  if (archives.empty()) {
    std::fprintf(stderr, "pkunzip: error: %s\n", error.empty() ? ("no zip file matches " + zipspec).c_str() : error.c_str());
    return kExitError;
  }
  if (auto made = makeFolders(*targetHost); !made) {
    std::fprintf(stderr, "pkunzip: error: %s: %s\n", target.c_str(), made.error().text.c_str());
    return kExitError;
  }

  int status = kExitOk;
  // A failing run ends with its error, so whoever reads the last line
  // (Tavro reports it) sees why, not a later archive's summary.
  std::string failure;
  bool failureIsLast = false;
  auto report = [&](const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "pkunzip: error: %s\n", text.c_str());
    std::fflush(stderr);
    failure = text;
    failureIsLast = true;
    status = std::max(status, kExitError);
  };
  // A pattern that picks nothing is a request that was not met.
  std::vector<bool> specMatched(filespecs.size(), false);
  // Tavro's job has just read every local header of the archive it names.
  const char* named = std::getenv(dos::kCheckedVariable);
  const std::string checkedByCaller = named ? named : "";
  const std::optional<int> handed = handedArchive();
  const char* quiet = std::getenv(dos::kQuietVariable);
  const bool refreshed = namesTarget(dos::kRefreshedVariable, *targetHost);
  for (const auto& m : archives) {
    const std::string shown = shownArchive(m.hostPath);
    std::fprintf(stdout, "Searching ZIP: %s\n", shown.c_str());
    std::fflush(stdout);  // a watching console shows it at once
    failureIsLast = false;
    char drive = shown.size() >= 2 && shown[1] == ':' ? shown[0] : 'A';
    std::string openError;
    auto archive = handed ? openHanded(*handed, m.hostPath, shown, openError)
                          : Archive::open(m.hostPath, openError, takesDiskettes(drive) ? DiskPrompt(askDisk) : nullptr,
                                          drive);
    if (!archive) {
      report(openError);
      continue;
    }
    if (std::string bad = unzipRefusal(*archive, shown, checkedByCaller); !bad.empty()) {
      report(bad);
      continue;
    }
    for (std::size_t k = 0; k < filespecs.size(); ++k)
      for (const auto& e : archive->entries())
        if (!specMatched[k] && entryMatches(e.name, {filespecs[k]})) specMatched[k] = true;
    ExtractOptions o;
    o.target = *targetHost;
    o.recreateDirs = cl.has('d');
    o.overwrite = cl.has('o');
    o.oldGoesWhenFull = refreshed && o.overwrite;
    o.filespecs = filespecs;
    o.askOverwrite = askOverwrite;
    o.listFiles = !quiet || !*quiet;
    o.progressLabel = shown.substr(shown.find_last_of("\\:") + 1);
    ExtractStats s = extractArchive(*archive, o);
    Summary figures;
    figures.written = s.files - s.kept;
    figures.kept = s.kept;
    figures.bytes = s.bytes;
    figures.skipped = s.skipped;
    figures.warnings = s.warnings;
    figures.errors = s.errors;
    const std::string summary = summaryLine(figures, shown);
    std::fprintf(stdout, "%s\n", summary.c_str());
    std::fflush(stdout);
    status = std::max(status, s.status);
    if (s.status >= kExitError && !s.firstError.empty()) failure = shown + ": " + s.firstError;
  }
  for (std::size_t k = 0; k < filespecs.size(); ++k)
    if (!specMatched[k]) report("no entry matches " + filespecs[k]);
  if (status >= kExitError && !failure.empty() && !failureIsLast) {
    std::fprintf(stderr, "pkunzip: error: %s\n", failure.c_str());
    std::fflush(stderr);
  }
  return status;
}
