#include "tools/zip/extractor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/dos/progress.h"
#include "platform/dos/uniquefd.h"
#include "platform/dos/workers.h"
#include "tools/zip/cmdline.h"
#include "tools/zip/entry_match.h"
#include "tools/zip/extract_plan.h"
#include "tools/zip/extract_schedule.h"
#include "tools/zip/extract_write.h"
#include "tools/zip/foldertree.h"
#include "tools/zip/newfile.h"
#include "tools/zip/safename.h"

namespace tavrozip {

namespace {

constexpr int kTempTries = 8;
// Entries planned between two hand-outs of chunks once the workers run.
constexpr std::size_t kSlice = 1024;

// What became of a planned file or link, filled by its worker.
// Roomless: no room while old copies stood; written again at the end.
enum class Outcome { None, Done, Kept, Pending, Roomless, Failed, NotTried, Skipped };

struct Progress {
  Outcome outcome = Outcome::None;
  std::string error;
  std::string linkTarget;
  bool diskFull = false;
  bool placed = false;  // on the first entry of a name: a file of this run has it
};

class Extraction {
 public:
  Extraction(Archive& a, const ExtractOptions& o) : a_(a), o_(o), umask_(dos::currentUmask()) {}

  ExtractStats run() {
    mayMap_ = !targetHasCapacity();
    // Every folder is held open and reached from its parent's descriptor, so
    // swapping one for a link during the run sends nothing elsewhere.
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Past this many folders the rest are opened again when needed.
    std::size_t heldMax = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      heldMax = rl.rlim_cur > 512 ? std::min<std::size_t>(rl.rlim_cur - 256, 65536) : rl.rlim_cur / 4;
    target_.reset(::open(o_.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target_) {
      fail(o_.target + ": cannot open the target: " + std::strerror(errno));
      stats_.status = kExitError;
      return stats_;
    }
    folders_ = std::make_unique<FolderTree>(target_.get());
    heldMax_ = heldMax;
    // The folders held open, and each worker's files: room before the
    // workers start (at most a few thousand; past that the table grows).
    descriptors_ =
        static_cast<unsigned>(std::min<std::size_t>(std::min(heldMax, a_.entries().size()), 4096) + 256);
    dos::reserveDescriptors(descriptors_);
    // Room for every entry, touched only as the plan reaches it.
    progress_.reserve(a_.entries().size());
    {
      // The total is known once the plan is whole, long before the line shows.
      dos::Progress shown(0, o_.progressLabel);
      meter_ = &shown;
      schedule();
      writeRoomless();
      mainWriter_.reset();  // it holds the meter
      meter_ = nullptr;
    }
    std::size_t left = 0;
    for (std::size_t i = 0; i < plan_.size(); ++i)
      if (progress_[i].outcome == Outcome::NotTried && writesData(plan_[i].make)) ++left;
    if (left) {
      std::fflush(o_.out);
      std::fprintf(o_.err, "%s: error: stopped; %zu more %s not extracted\n", o_.tool.c_str(), left,
                   left == 1 ? "entry was" : "entries were");
    }
    finishLinks();
    finishFolders();
    ExtractStats s = stats_;
    if (s.errors) s.status = s.diskFull ? kExitDiskFull : kExitError;
    else if (s.warnings) s.status = kExitWarning;
    else s.status = kExitOk;
    return s;
  }

 private:
  void schedule() {
    // Diskettes are read one at a time, in order.
    const unsigned most = a_.concurrent() ? o_.threads : 1;
    // One writer per worker (no more workers than entries), made by the
    // worker itself when it starts.
    const std::size_t n = a_.entries().size();
    std::vector<std::unique_ptr<EntryWriter>> writers(dos::workersFor(n, most));
    Planner planner(a_.entries(), o_, *folders_, plan_);
    ChunkFeed feed(plan_, n);
    planRoom_ = plan_.data();
    progressRoom_ = progress_.data();
    std::size_t slice = firstSlice(n, most);
    runInOrder(
        feed, most,
        [&] {
          const std::size_t from = planner.planned();
          planner.planTo(std::min(n, from + slice));
          progress_.resize(planner.planned());
          slice = kSlice;
          // Each folder is made before any chunk that writes in it goes out.
          folders_->makeAdded(heldMax_);
          failUnmadeFolders(plan_, *folders_, from, planner.planned());
          feed.extend(planner.planned());
          if (planner.planned() < n) return true;
          std::uint64_t total = 0;
          for (const PlannedEntry& it : plan_)
            if (it.make == Make::File) total += it.e->usize;
          meter_->setTotal(total);
          return false;
        },
        [&](std::size_t i, unsigned worker) {
          auto& w = writers[worker];
          if (!w) w = std::make_unique<EntryWriter>(a_, o_.target, mayMap_, umask_, meter_);
          process(i, *w);
        },
        [&](std::size_t i) { conclude(i); },
        // Fifteen threads opening and closing a file each for every kept
        // entry spent a third of their time waiting on the one table's lock.
        [&] { dos::ownDescriptorTable(descriptors_); });
  }

  EntryWriter& mainWriter() {
    if (!mainWriter_) mainWriter_ = std::make_unique<EntryWriter>(a_, o_.target, mayMap_, umask_, meter_);
    return *mainWriter_;
  }

  // Worker side. An entry whose name an earlier one also has, or a folder
  // may take, waits for the main thread, which decides in archive order.
  void process(std::size_t i, EntryWriter& writer) {
    const PlannedEntry& it = planRoom_[i];
    Progress& p = progressRoom_[i];
    if (!writesData(it.make)) return;
    if (abort_.load()) {
      p.outcome = Outcome::NotTried;
      return;
    }
    if (it.make == Make::Link) {
      auto target = writer.linkTarget(it);
      if (!target) {
        if (a_.changed()) abort_.store(true);
        p.outcome = Outcome::Failed;
        p.error = it.rel + ": " + target.error().text;
        return;
      }
      p.linkTarget = std::move(*target);
      p.outcome = Outcome::Done;
      return;
    }
    if (it.serial || it.late) {
      p.outcome = Outcome::Pending;
      return;
    }
    write(i, writer, o_.overwrite || overwriteAll_.load());
  }

  static bool nameTaken(int dirFd, const std::string& leaf) {
    struct stat st;
    return ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // Stale temporary files of a killed run go once the run writes there.
  void sweepOnce(const PlannedEntry& it, int dirFd) {
    if (!folders_->firstVisit(it.folder)) return;
    sweepStaleTemps(dirFd, joinPath(o_.target, std::string(parentOf(it.rel))));
  }

  // The group a new file in the folder gets, looked up once per folder.
  gid_t newGroup(FolderTree::Id f, int dirFd) {
    auto& cached = folders_->newFileGroupOf(f);
    std::int64_t g = cached.load(std::memory_order_relaxed);
    if (g == 0) {
      g = static_cast<std::int64_t>(newFileGroup(dirFd)) + 1;
      cached.store(g, std::memory_order_relaxed);
    }
    return static_cast<gid_t>(g - 1);
  }

  // Pending, with nothing written, when the name is taken and may not simply
  // be replaced.
  void write(std::size_t i, EntryWriter& writer, bool replace) {
    const PlannedEntry& it = planRoom_[i];
    Progress& p = progressRoom_[i];
    Dir dir = folders_->open(it.folder);
    if (dir.fd() < 0) {
      p.outcome = Outcome::Failed;
      p.error = it.rel + ": cannot open its folder: " + std::strerror(errno);
      return;
    }
    // In a folder this run made, a name taken meanwhile shows when the file
    // is linked: there is nothing to sweep, keep or look at before.
    const bool fresh = folders_->madeNow(it.folder);
    if (!fresh) sweepOnce(it, dir.fd());
    // Under -o a file already as the entry would make it is left alone: a
    // morning refresh over yesterday's tree reads and writes only what changed.
    NameHolder holder = NameHolder::Unknown;
    if (!fresh && replace && o_.overwrite && !it.serial &&
        keepMatchingFile(dir.fd(), it.leaf, *it.e, newGroup(it.folder, dir.fd()), holder)) {
      p.outcome = Outcome::Kept;
      return;
    }
    if (!fresh && !replace && nameTaken(dir.fd(), it.leaf)) {
      p.outcome = Outcome::Pending;
      return;
    }
    auto written = writer.writeFile(it, dir.fd(), replace, holder == NameHolder::File);
    if (written) {
      p.outcome = Outcome::Done;
      return;
    }
    if (written.error().err == EEXIST && !replace) {
      p.outcome = Outcome::Pending;
      return;
    }
    if (written.error().err == ENOSPC && o_.oldGoesWhenFull && !lastTries_) {
      // The old copy was the removal's to take: it makes room for the new one.
      removeOld(dir.fd(), it);
      // One of several entries of a name is written in its turn, not later.
      if (!it.serial) {
        p.outcome = Outcome::Roomless;
        return;
      }
      written = writer.writeFile(it, dir.fd(), true);
      if (written) {
        p.outcome = Outcome::Done;
        return;
      }
    }
    p.outcome = Outcome::Failed;
    p.diskFull = written.error().err == ENOSPC;
    p.error = it.rel + ": " + written.error().text;
    if (p.diskFull || a_.gaveUp() || a_.changed()) abort_.store(true);
  }

  // The regular file under the entry's name, if any; a diskette stand-in
  // counts its bytes free again.
  void removeOld(int dirFd, const PlannedEntry& it) {
    struct stat st;
    if (::fstatat(dirFd, it.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (::unlinkat(dirFd, it.leaf.c_str(), 0) == 0) dos::releaseSpace(joinPath(o_.target, it.rel), st.st_size);
  }

  // The files that found no room, in archive order, once every other file
  // is in place and every old copy they replace is gone: they fit now
  // wherever the tree fits.
  void writeRoomless() {
    lastTries_ = true;
    for (const std::size_t i : roomless_) {
      Progress& p = progress_[i];
      if (abort_.load()) {
        p.outcome = Outcome::NotTried;
        continue;
      }
      write(i, mainWriter(), true);
      if (p.outcome == Outcome::Failed) {
        if (p.diskFull) stats_.diskFull = true;
        fail(p.error);
        continue;
      }
      concludeWritten(i, false);
    }
  }

  // A diskette stand-in counts every byte through the file services, so
  // nothing is written there through a mapping.
  bool targetHasCapacity() const {
    std::string dosPath = dos::toDos(o_.target);
    if (dosPath.size() < 2 || dosPath[1] != ':') return false;
    auto d = dos::drive(static_cast<char>(std::tolower(static_cast<unsigned char>(dosPath[0]))));
    return d && d->capacity.has_value();
  }

  bool mayReplace(const PlannedEntry& it) {
    if (o_.overwrite || overwriteAll_.load()) return true;
    if (!o_.askOverwrite) return false;
    std::fflush(o_.out);
    Answer ans = o_.askOverwrite(it.rel);
    if (ans == Answer::All) overwriteAll_.store(true);
    return ans != Answer::No;
  }

  // Main thread, in archive order: messages, prompts and late renames.
  void conclude(std::size_t i) {
    const PlannedEntry& it = plan_[i];
    Progress& p = progress_[i];
    if (!it.warning.empty()) {
      warn(it.warning);
      if (it.skipped) ++stats_.skipped;
    }
    if (it.make == Make::Fail) fail(it.error);
    if (!writesData(it.make) || p.outcome == Outcome::NotTried) return;
    if (p.outcome == Outcome::Roomless) {
      roomless_.push_back(i);
      return;
    }
    if (p.outcome == Outcome::Failed) {
      if (p.diskFull) stats_.diskFull = true;
      fail(p.error);
      return;
    }
    if (it.make == Make::Link) {
      if (hasControlBytes(p.linkTarget)) {
        warn(it.rel + ": link target " + printable(p.linkTarget) + " holds a control byte; skipped");
        ++stats_.skipped;
        p.outcome = Outcome::Skipped;
        return;
      }
      if (!linkStaysInside(it.rel, p.linkTarget)) {
        warn(it.rel + ": link to " + p.linkTarget + " leads outside the target; skipped");
        ++stats_.skipped;
        p.outcome = Outcome::Skipped;
        return;
      }
      tellFile("    Linking: " + it.rel + " -> " + p.linkTarget + "\n");
      links_.push_back(i);
      return;
    }
    bool asked = false;  // the operator said this file may replace the one there
    if (p.outcome == Outcome::Pending) {
      Dir dir = folders_->open(it.folder);
      if (dir.fd() < 0) {
        fail(it.rel + ": cannot open its folder: " + std::strerror(errno));
        return;
      }
      bool replace = nameTaken(dir.fd(), it.leaf);
      asked = replace && !o_.overwrite && !overwriteAll_.load() && o_.askOverwrite;
      if (replace && !mayReplace(it)) {
        tellFile("   Skipping: " + it.rel + "\n");
        ++stats_.skipped;
        // The operator's No about a file already there is as asked; losing
        // an entry to an earlier one of this run, or with nobody to ask, is not.
        if (placed(it)) warn(it.rel + ": an earlier entry was extracted under the same name; skipped");
        else if (!o_.askOverwrite) warn(it.rel + ": exists; skipped");
        return;
      }
      write(i, mainWriter(), replace);
      if (p.outcome == Outcome::Pending) {
        fail(it.rel + ": the name was taken while the file was written");
        return;
      }
      if (p.outcome == Outcome::Roomless) {
        roomless_.push_back(i);
        return;
      }
      if (p.outcome == Outcome::Failed) {
        if (p.diskFull) stats_.diskFull = true;
        fail(p.error);
        return;
      }
    }
    concludeWritten(i, asked);
  }

  // A file in place, written or kept: its line and its count.
  void concludeWritten(std::size_t i, bool asked) {
    const PlannedEntry& it = plan_[i];
    const bool kept = progress_[i].outcome == Outcome::Kept;
    const char* verb = kept ? "Keeping" : it.verb;
    const std::size_t width = std::strlen(verb);
    tellFile(std::string(2 + (width < 9 ? 9 - width : 0), ' ') + verb + ": " + it.rel + "\n");
    if (placed(it)) {
      // One file on disk, however many entries went into it.
      if (!asked) warn(it.rel + ": a later entry of the same name replaced the earlier one");
    } else {
      ++stats_.files;
      if (kept) ++stats_.kept;
      stats_.bytes += it.e->usize;
      progress_[it.first].placed = true;
    }
    progress();
  }

  // Has this run put a file under the entry's name?
  bool placed(const PlannedEntry& it) const { return progress_[it.first].placed; }

  void warn(const std::string& text) {
    std::fflush(o_.out);
    say(o_.err, o_.tool + ": warning: " + text + "\n");
    ++stats_.warnings;
  }

  // Output while the run's line may be on show goes above it.
  void say(std::FILE* stream, const std::string& text) {
    if (meter_) meter_->above(stream, text);
    else std::fputs(text.c_str(), stream);
  }

  // The line that names one file as it is done.
  void tellFile(const std::string& text) {
    if (o_.listFiles) say(o_.out, text);
  }

  // A console watching the output sees progress a few times a second
  // without paying for a write per line.
  void progress() {
    auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ > std::chrono::milliseconds(100)) {
      std::fflush(o_.out);
      lastFlush_ = now;
    }
  }

  void fail(const std::string& text) {
    // What was said before the error stays before it in a shared pipe.
    std::fflush(o_.out);
    say(o_.err, o_.tool + ": error: " + text + "\n");
    if (stats_.firstError.empty()) stats_.firstError = text;
    ++stats_.errors;
  }

  // Links come last, so no file of this archive is ever written through one.
  void finishLinks() {
    for (std::size_t i : links_) {
      const PlannedEntry& it = plan_[i];
      const std::string& target = progress_[i].linkTarget;
      Dir dir = folders_->open(it.folder);
      if (dir.fd() < 0) {
        fail(it.rel + ": cannot open its folder: " + std::strerror(errno));
        continue;
      }
      std::string temp;
      int made = -1;
      for (int tries = 0; tries < kTempTries && made != 0; ++tries) {
        temp = tempName(".lnk");
        made = ::symlinkat(target.c_str(), dir.fd(), temp.c_str());
        if (made != 0 && errno != EEXIST) break;
      }
      if (made != 0) {
        fail(it.rel + ": cannot make the link: " + std::strerror(errno));
        continue;
      }
      int r = renameNoReplace(dir.fd(), temp, it.leaf);
      if (r == EEXIST)
        r = !mayReplace(it) ? -1 : ::renameat(dir.fd(), temp.c_str(), dir.fd(), it.leaf.c_str()) == 0 ? 0 : errno;
      if (r != 0) {
        ::unlinkat(dir.fd(), temp.c_str(), 0);
        if (r > 0) fail(it.rel + ": cannot put the link in place: " + std::strerror(r));
        else ++stats_.skipped;
        if (r < 0 && (placed(it) || !o_.askOverwrite)) warn(it.rel + ": the name is taken; link skipped");
        continue;
      }
      std::int64_t t = it.e->modTime();
      struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
      ::utimensat(dir.fd(), it.leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
      ++stats_.files;
      stats_.bytes += target.size();
    }
  }

  // Folder times and modes once nothing more is written into them, deepest first.
  void finishFolders() {
    for (auto it = plan_.rbegin(); it != plan_.rend(); ++it) {
      if (it->make != Make::Folder) continue;
      const ZipEntry& e = *it->e;
      // Through the folder's own descriptor: chmod would follow a link.
      Dir dir = folders_->open(it->folder);
      if (dir.fd() < 0) continue;
      if (e.madeOnUnix()) ::fchmod(dir.fd(), e.unixMode() & 01777);
      std::int64_t t = e.modTime();
      struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
      ::futimens(dir.fd(), ts);
    }
  }

  Archive& a_;
  const ExtractOptions& o_;
  mode_t umask_ = 022;
  bool mayMap_ = true;
  dos::UniqueFd target_;
  unsigned descriptors_ = 0;  // room each worker's table is given
  std::unique_ptr<FolderTree> folders_;  // gone before the target's descriptor
  std::size_t heldMax_ = 0;  // folders held open at most
  // Both grow in place while workers use what was handed out.
  std::vector<PlannedEntry> plan_;
  std::vector<Progress> progress_;  // beside the plan, entry by entry
  // Workers reach them through the reserved room alone, never through the
  // vectors this thread is still appending to.
  const PlannedEntry* planRoom_ = nullptr;
  Progress* progressRoom_ = nullptr;
  std::unique_ptr<EntryWriter> mainWriter_;
  dos::Progress* meter_ = nullptr;  // while the files are written
  std::atomic<bool> abort_{false};
  std::atomic<bool> overwriteAll_{false};
  std::vector<std::size_t> links_;
  std::vector<std::size_t> roomless_;  // in archive order
  bool lastTries_ = false;  // writing the roomless: no room now is no room
  ExtractStats stats_;
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
};

}  // namespace

ExtractStats extractArchive(Archive& archive, const ExtractOptions& options) {
  Extraction x(archive, options);
  return x.run();
}

}  // namespace tavrozip
