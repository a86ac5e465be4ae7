// pkzip.exe [options] zipfile filespec ...
//   -p  store each file's folder relative to where its filespec starts
//   -r  recurse into subfolders
//   -&  span the archive over diskettes, asking for each new one
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/progress.h"
#include "tools/zip/zipcollect.h"
#include "tools/zip/cmdline.h"
#include "tools/zip/zipwriter.h"

namespace {

constexpr const char* kUsage =
    "Usage: pkzip [-p] [-r] [-&] zipfile filespec ...\n"
    "  -p  store folder names relative to each filespec\n"
    "  -r  recurse into subfolders\n"
    "  -&  span the archive over several diskettes\n";

void usage() { std::fputs(kUsage, stderr); }

// The figures are the whole kit's: how many diskettes it takes is known
// only once the last one is written.
std::string diskLabel(std::uint32_t disk) { return "disk " + std::to_string(disk) + ", whole kit"; }

// Space saved in whole percent: the packed share is rounded to the nearest and taken from 100, so
// 1000 bytes packed to 333 give (33300 + 500) / 1000 = 33 and thus 67. An empty file, or one that
// did not shrink, gives 0, which avoids both a division by zero and a negative figure.
int percent(std::uint64_t size, std::uint64_t packed) {
  if (size == 0 || packed >= size) return 0;
  return static_cast<int>(100 - (packed * 100 + size / 2) / size);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = tavrozip::answerInfoOption(argc, argv, "pkzip.exe", kUsage)) return *status;
  // "-j<count>" sets the number of compressing threads (tests compare counts).
  unsigned threads = 0;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Taken out here because parseCommandLine is told only of p, r and &. A bare "-j", or one
    // followed by anything but digits, stays in words for the parser; of several counts the last
    // one holds.
    if (a.size() > 2 && a[0] == '-' && (a[1] == 'j' || a[1] == 'J') &&
        a.find_first_not_of("0123456789", 2) == std::string::npos) {
      threads = static_cast<unsigned>(std::stoul(a.substr(2)));
      continue;
    }
    words.push_back(a);
  }
  tavrozip::CommandLine cl = tavrozip::parseCommandLine(words, "pr&");
  if (!cl.error.empty()) {
    std::fprintf(stderr, "pkzip: %s\n", cl.error.c_str());
    usage();
    return tavrozip::kExitUsage;
  }
  // The zip file name and at least one filespec are both required.
  if (cl.args.size() < 2) {
    usage();
    return tavrozip::kExitUsage;
  }

  std::string zipSpec = tavrozip::withDefaultExtension(cl.args[0]);
  if (tavrozip::hasWildcards(zipSpec)) {
    std::fprintf(stderr, "pkzip: the zip file name may not hold wildcards: %s\n", zipSpec.c_str());
    return tavrozip::kExitUsage;
  }
  std::string err;
  auto zipHost = tavrozip::toHostPath(zipSpec, &err);
  if (!zipHost) {
    std::fprintf(stderr, "pkzip: %s\n", err.c_str());
    return tavrozip::kExitError;
  }

  tavrozip::CollectOptions co;
  co.paths = cl.has('p');
  co.recurse = cl.has('r');
  // The archive's own path is the exclusion, as a broad filespec could otherwise match the zip
  // being written.
  co.exclude = *zipHost;
  tavrozip::Collected found =
      tavrozip::collectSources(std::vector<std::string>(cl.args.begin() + 1, cl.args.end()), co);
  // Printed before the empty check, so a run that finds nothing still shows what went wrong on the
  // way.
  for (const auto& w : found.warnings) std::fprintf(stderr, "pkzip: warning: %s\n", w.c_str());
  if (found.sources.empty()) {
    std::fprintf(stderr, "pkzip: nothing to do: no files match\n");
    return tavrozip::kExitError;
  }

  tavrozip::ZipWriterOptions wo;
  wo.threads = threads;
  wo.span = cl.has('&');
  std::uint64_t total = 0;
  for (const auto& s : found.sources)
    if (s.kind == tavrozip::ZipSource::Kind::File && s.size > 0) total += static_cast<std::uint64_t>(s.size);
  // Spanning names the diskette being written; the figures are the kit's.
  std::optional<dos::Progress> shown;
  shown.emplace(total, wo.span ? diskLabel(1) : std::string());
  // A plain pointer into the optional, and the callbacks below use it too, so shown may be reset
  // only after writeZip has returned.
  wo.progress = &*shown;
  // Any line counts as consent, even an empty one; only the end of input returns false. The label
  // moves on to the new disk once the operator has answered, so it never names a disk still being
  // waited for.
  wo.askForDisk = [&shown](std::uint32_t disk, char letter) {
    dos::ProgressPause quiet;
    std::printf("Insert disk %u in drive %c: and press Enter\n", disk, letter);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    shown->relabel(diskLabel(disk));
    return true;
  };
  wo.sameDisk = [](std::uint32_t disk, char letter) {
    std::fprintf(stderr, "pkzip: drive %c: still holds disk %u of this archive\n", letter, disk);
  };
  unsigned files = 0;
  // A warning is printed even for an entry that was not written, but only written entries are
  // listed and counted in files. Flushing stdout first keeps the warning after the lines that came
  // before it.
  wo.onEntry = [&](const tavrozip::ZipEntryReport& r) {
    if (!r.warning.empty()) {
      std::fflush(stdout);
      shown->above(stderr, "pkzip: warning: " + r.warning + "\n");
    }
    if (!r.written) return;
    ++files;
    if (r.stored)
      shown->above(stdout, "    Storing: " + r.source->name + "\n");
    else
      shown->above(stdout, "  Deflating: " + r.source->name + " (" + std::to_string(percent(r.size, r.compressed)) +
                               "%)\n");
  };

  std::printf("Creating %s\n", zipSpec.c_str());
  std::fflush(stdout);
  tavrozip::ZipResult res = tavrozip::writeZip(*zipHost, found.sources, wo);
  shown.reset();  // the line goes before the closing words
  std::fflush(stdout);
  if (!res.ok) {
    // A full disk has its own exit code, so a caller can tell it from other failures; the hint
    // about -& is left out when the run was already spanning.
    bool full = res.errorCode == dos::errDiskFull;
    std::fprintf(stderr, "pkzip: %s: %s%s\n", zipSpec.c_str(), res.error.c_str(),
                 full && !wo.span ? " (-& spans the archive over several diskettes)" : "");
    return full ? tavrozip::kExitDiskFull : tavrozip::kExitError;
  }
  std::printf("%u entries, %llu bytes in, %llu bytes out (%d%%), %u disk%s\n", files,
              static_cast<unsigned long long>(res.bytesIn), static_cast<unsigned long long>(res.bytesOut),
              percent(res.bytesIn, res.bytesOut), res.volumes, res.volumes == 1 ? "" : "s");
  // Warnings from collecting or from writing change the exit code although the archive was
  // completed.
  bool warned = !found.warnings.empty() || res.warnings > 0;
  return warned ? tavrozip::kExitWarning : tavrozip::kExitOk;
}
