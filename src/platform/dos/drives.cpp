// The drive table, DOS-to-host mapping and the working directory of each drive.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"

namespace dos {

namespace {

// Keeps one process-wide table that maps DOS drive letters to host folders, with a current drive
// and a remembered directory for each letter. The table is read from an ini file on first use;
// later reads share a lock, while loading and directory changes take it exclusively. DOS paths
// become host paths by picking a drive, joining its remembered directory and matching each part
// against the names on disk. Host paths go back by finding the drive with the longest matching
// folder. Changing directory also moves the real working directory of the process, so both views
// stay in step.
struct State {
  bool loaded = false;
  std::map<char, Drive> drives;
  bool defaultC = false;  // c: is the built-in default, created on first use
  bool nt = true;
  std::string shutdown = "systemctl poweroff";
  bool journal = true;
  bool refresh = true;
  // Indexed by letter - 'a', so a caller must have a lower-case letter before it indexes. An empty
  // list means the drive's root.
  std::array<std::vector<std::string>, 26> cwd;  // per drive, below its root
  char current = 'c';
  std::string exeOverride;
};

// Guards gState. It is not recursive, so code that already holds it must use the Locked helpers
// and not the public functions, which take it themselves.
std::shared_mutex gMutex;
State gState;

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Prefix matching expects the character after a folder name to be the '/', so a stored folder must
// not end in one. "/data//" becomes "/data", while "/" itself is kept.
std::string stripSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes each leading part in turn: "/a/b" tries "/a", then "/a/b". Errors are ignored, also for
// parts that exist already, so the caller must check the result with isDir.
void mkdirs(const std::string& p) {
  std::string cur;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    cur = p.substr(0, j);
    if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
    i = j + 1;
  }
}

// Splits a path tail at '\' and '/', dropping empty parts and ".", and
// resolving ".." against what came before (never above the root).
void appendComponents(std::vector<std::string>& comps, std::string_view tail) {
  std::size_t i = 0;
  while (i <= tail.size()) {
    std::size_t j = tail.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = tail.size();
    std::string_view part = tail.substr(i, j - i);
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (!part.empty() && part != ".") {
      comps.emplace_back(part);
    }
    i = j + 1;
  }
}

// The longest matching folder wins, and of two drives with the same folder the earlier letter.
// With c: at /home/ann and z: at /, "/home/ann/x" gives c. "/home/anna" gives z, because the
// character after the prefix is not a '/'. Returns 0 when nothing matches.
char driveOfHostLocked(const State& s, std::string_view host) {
  char best = 0;
  std::size_t bestLen = 0;
  for (auto& [letter, d] : s.drives) {
    const std::string& f = d.folder;
    bool match = f == "/" ? true
                          : (host.size() >= f.size() && host.compare(0, f.size(), f) == 0 &&
                             (host.size() == f.size() || host[f.size()] == '/'));
    // The root folder matches everything, so it counts as length 0 and any deeper folder beats it,
    // whatever the order of the letters.
    std::size_t len = f == "/" ? 0 : f.size();
    if (match && (best == 0 || len > bestLen)) {
      best = letter;
      bestLen = len;
    }
  }
  return best;
}

// Expects host to lie below root; the prefix is cut by length and not compared again. The min
// keeps substr from throwing on a host shorter than root.
std::vector<std::string> componentsBelow(const std::string& root, std::string_view host) {
  std::vector<std::string> comps;
  std::string_view tail = host;
  if (root != "/") tail = host.substr(std::min(host.size(), root.size()));
  appendComponents(comps, tail);
  return comps;
}

// Builds a fresh state and moves it over the old one at the end. The caller must hold gMutex
// exclusively, unless it is the only user of the state. Directories remembered for the drives are
// dropped; only the one that follows from the host working directory is filled in again.
void loadLocked(State& s) {
  State fresh;
  // The override does not come from the ini file and may be set before the first load, so it has
  // to be carried over by hand.
  fresh.exeOverride = s.exeOverride;
  std::string home = envOr("HOME", "/");
  std::string config = ConfigFolder() + "/platform.ini";
  std::string data = envOr("XDG_DATA_HOME", home + "/.local/share");
  std::ifstream in(config);
  std::string line, section;
  while (std::getline(in, line)) {
    // A ';' starts a comment anywhere in a line, so no value can contain one.
    auto semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = lowerAscii(trim(line.substr(1, line.find(']') - 1)));
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = lowerAscii(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    if (section == "drives" && key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
      Drive d;
      d.letter = key[0];
      d.named = true;
      // A number after the last comma is the capacity: "/data, 5000" gives the folder /data and
      // 5000. In "/data/a,b" the rest is not a number, so the comma stays part of the folder name.
      auto comma = value.rfind(',');
      if (comma != std::string::npos) {
        std::string cap = trim(value.substr(comma + 1));
        char* end = nullptr;
        long long n = std::strtoll(cap.c_str(), &end, 10);
        if (end && *end == 0 && !cap.empty() && n >= 0) {
          d.capacity = n;
          value = trim(value.substr(0, comma));
        }
      }
      // An entry without an absolute folder is skipped, which leaves c and z open for the defaults
      // below.
      if (value.empty() || value.front() != '/') continue;
      d.folder = stripSlash(value);
      fresh.drives[d.letter] = d;
    } else if (section == "system") {
      if (key == "nt") fresh.nt = value != "0";
      if (key == "shutdown") fresh.shutdown = value;
      if (key == "journal") fresh.journal = value != "0";
      if (key == "refresh") fresh.refresh = value != "0";
    }
  }
  // The defaults come after the file so that its own entries win. From here on the table always
  // has a c and a z, and so the initial current drive 'c' exists too.
  if (!fresh.drives.count('z')) fresh.drives['z'] = Drive{'z', "/", std::nullopt, false};
  if (!fresh.drives.count('c')) {
    fresh.drives['c'] = Drive{'c', stripSlash(data + "/tavro/drive_c"), std::nullopt, false};
    fresh.defaultC = true;
  }
  // The current drive and directory follow the host working directory.
  char buf[4096];
  std::string cwd = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
  // Needs the complete table, defaults included. When no folder holds the directory, the current
  // drive stays c at its root.
  char letter = driveOfHostLocked(fresh, cwd);
  if (letter) {
    fresh.current = letter;
    fresh.cwd[letter - 'a'] = componentsBelow(fresh.drives[letter].folder, cwd);
  }
  fresh.loaded = true;
  s = std::move(fresh);
}

// The lock parameter only makes the caller show that it holds gMutex exclusively. The flag is
// tested again here because another thread may have loaded the state between the release of the
// shared lock and this one.
State& loaded(std::unique_lock<std::shared_mutex>&) {
  if (!gState.loaded) loadLocked(gState);
  return gState;
}

// Reads under a shared lock, loading first when needed.
template <class F>
auto withState(F&& f) {
  {
    // The callback runs with the lock held, so it must not call anything that locks gMutex again.
    // Its result is returned by value, so no reference into the state outlives the lock.
    std::shared_lock lock(gMutex);
    if (gState.loaded) return f(static_cast<const State&>(gState));
  }
  std::unique_lock lock(gMutex);
  loaded(lock);
  return f(static_cast<const State&>(gState));
}

// Only the built-in c: folder is created when missing; a configured folder that is absent makes
// the drive unusable. This can run under the shared lock in several threads at once, which does no
// harm, since the final isDir decides and not mkdir's result.
bool driveUsableLocked(const State& s, char letter) {
  auto it = s.drives.find(letter);
  if (it == s.drives.end()) return false;
  if (isDir(it->second.folder)) return true;
  if (letter == 'c' && s.defaultC) {
    mkdirs(it->second.folder);
    return isDir(it->second.folder);
  }
  return false;
}

enum class Match { None, One, Ambiguous };

// Finds the host name for one component: the only one whose shown name is a
// case-insensitive match, or none (the name as written). Two names that
// differ only in case, or show alike, make the component ambiguous.
Match matchComponent(const std::string& dir, const std::string& name, std::string& out) {
  out = name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Match::None;
  int found = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // The exact test comes first because a remembered directory holds raw host names, which need
    // not be valid UTF-8 and would not equal their converted form. An exact hit does not end the
    // search: "Readme" beside "README" is ambiguous even when one of them was asked for.
    if (n == name || equalsNoCase(isValidUtf8(n) ? std::string(n) : cp1252ToUtf8(n), name)) {
      if (++found == 1) out = std::string(n);
    }
  }
  ::closedir(d);
  if (found > 1) return Match::Ambiguous;
  return found ? Match::One : Match::None;
}

}  // namespace

namespace detail {

// Adds a separator only where none is there, so root "/" with "usr" gives "/usr" and not "//usr".
// A Resolved that failed early has an empty root and also gives "/", so test ok first.
std::string Resolved::host() const {
  std::string out = root;
  for (auto& c : components) {
    if (out.empty() || out.back() != '/') out += '/';
    out += c;
  }
  return out.empty() ? std::string("/") : out;
}

// Works in two steps: the drive, root and wanted components are settled under the lock, then the
// disk is searched without it. On failure ok stays false, but drive may already be set, and
// ambiguous tells a name clash from an unusable drive.
Resolved resolve(std::string_view dosPath) {
  Resolved r;
  std::string rootFolder;
  std::vector<std::string> comps;
  bool fromHost = !dosPath.empty() && dosPath.front() == '/';
  bool usable = withState([&](const State& s) {
    if (fromHost) {
      r.drive = driveOfHostLocked(s, dosPath);
      if (!r.drive) return false;
      rootFolder = s.drives.at(r.drive).folder;
      appendComponents(comps, rootFolder == "/" ? dosPath : dosPath.substr(rootFolder.size()));
      return true;
    }
    std::string_view tail = dosPath;
    char letter = s.current;
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
      char c = dosPath[0];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c < 'a' || c > 'z') return false;
      letter = c;
      tail = dosPath.substr(2);
    }
    r.drive = letter;
    if (!driveUsableLocked(s, letter)) return false;
    rootFolder = s.drives.at(letter).folder;
    // "c:docs" and a bare "c:" start from the drive's remembered directory, "c:\docs" from its
    // root.
    if (tail.empty() || (tail.front() != '\\' && tail.front() != '/')) comps = s.cwd[letter - 'a'];
    appendComponents(comps, tail);
    return true;
  });
  if (!usable) return r;
  r.root = rootFolder;
  if (fromHost) {
    // A host path is exact already.
    r.components = std::move(comps);
    r.ok = true;
    return r;
  }
  // Match each component against what is on disk.
  std::string cur = rootFolder;
  // After the first component that is not on disk the rest is taken as written, as nothing can
  // exist below it. With only "docs" on disk, "c:\DOCS\New\a" gives docs, New, a, so paths still
  // to be created resolve as well.
  bool exists = true;
  for (auto& c : comps) {
    std::string name = c;
    if (exists) {
      Match m = matchComponent(cur, c, name);
      if (m == Match::Ambiguous) {
        r.ambiguous = true;
        return r;
      }
      if (m == Match::None) exists = false;
    }
    r.components.push_back(name);
    if (cur.back() != '/') cur += '/';
    cur += name;
  }
  r.ok = true;
  return r;
}

char driveOfHost(std::string_view hostPath) {
  return withState([&](const State& s) { return driveOfHostLocked(s, hostPath); });
}

// An unknown drive and a drive without a capacity both give nullopt.
std::optional<std::int64_t> capacityOf(char letter) {
  return withState([&](const State& s) -> std::optional<std::int64_t> {
    auto it = s.drives.find(letter);
    return it == s.drives.end() ? std::nullopt : it->second.capacity;
  });
}

int dosError(int err) {
  switch (err) {
    case ENOENT: return errFileNotFound;
    case ENOTDIR: return errPathNotFound;
    case ENOSPC:
    case EDQUOT: return errDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case EISDIR: return errAccessDenied;
    default: return 31;  // general failure
  }
}

}  // namespace detail

// Also forgets the directories remembered for the drives and sets the current one anew from the
// host working directory.
void reloadConfig() {
  std::unique_lock lock(gMutex);
  loadLocked(gState);
}

std::vector<Drive> drives() {
  return withState([](const State& s) {
    std::vector<Drive> out;
    for (auto& [l, d] : s.drives) out.push_back(d);
    return out;
  });
}

std::optional<Drive> drive(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
  return withState([&](const State& s) -> std::optional<Drive> {
    auto it = s.drives.find(letter);
    if (it == s.drives.end()) return std::nullopt;
    return it->second;
  });
}

bool driveUsable(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
  return withState([&](const State& s) { return driveUsableLocked(s, letter); });
}

bool systemNT() {
  return withState([](const State& s) { return s.nt; });
}

// Reads only the environment and takes no lock; loadLocked calls it while gMutex is held.
std::string ConfigFolder() { return envOr("XDG_CONFIG_HOME", envOr("HOME", "/") + "/.config") + "/tavro"; }

std::string systemShutdown() {
  return withState([](const State& s) { return s.shutdown; });
}

bool systemJournal() {
  return withState([](const State& s) { return s.journal; });
}

bool systemRefreshInPlace() {
  return withState([](const State& s) { return s.refresh; });
}

// The drive is filled in also on failure, so a caller can tell which letter was meant.
HostPath toHost(std::string_view dosPath) {
  detail::Resolved r = detail::resolve(dosPath);
  HostPath h;
  h.drive = r.drive;
  if (!r.ok) return h;
  h.ok = true;
  h.path = r.host();
  return h;
}

// A path that no drive holds comes back unchanged. The letter is lower case here, whereas
// GetDriveDir gives an upper-case one.
std::string toDos(std::string_view hostPath) {
  return withState([&](const State& s) {
    char letter = driveOfHostLocked(s, hostPath);
    if (!letter) return std::string(hostPath);
    std::string out{letter, ':', '\\'};
    auto comps = componentsBelow(s.drives.at(letter).folder, hostPath);
    for (std::size_t i = 0; i < comps.size(); ++i) {
      if (i) out += '\\';
      out += shownName(comps[i]);
    }
    return out;
  });
}

// An empty path takes the override away again, since executablePath tests for empty.
void overrideExecutablePath(const std::string& hostPath) {
  std::unique_lock lock(gMutex);
  gState.exeOverride = hostPath;
}

std::string executablePath() {
  {
    std::shared_lock lock(gMutex);
    if (!gState.exeOverride.empty()) return gState.exeOverride;
  }
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("/");
}

std::string programFolderDos() {
  std::string exe = executablePath();
  std::string folder = exe.substr(0, exe.rfind('/'));
  // A program directly in the root, such as "/tool", leaves an empty folder after the cut.
  if (folder.empty()) folder = "/";
  std::string dos = toDos(folder);
  if (dos.empty() || dos.back() != '\\') dos += '\\';
  return dos;
}

// A letter in the path selects that drive first and enters its remembered directory; what follows
// is then resolved and entered. So "d:sub" with no such folder returns false but leaves d:
// selected.
bool ChDir(std::string_view path) {
  char letter = 0;
  std::string_view tail = path;
  if (path.size() >= 2 && path[1] == ':') {
    letter = path[0];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
    if (letter < 'a' || letter > 'z' || !driveUsable(letter)) return false;
    tail = path.substr(2);
    // The drive is selected first, also when the change below fails.
    std::string host;
    {
      std::unique_lock lock(gMutex);
      State& s = loaded(lock);
      s.current = letter;
      std::vector<std::string> comps = s.cwd[letter - 'a'];
      host = s.drives.at(letter).folder;
      for (auto& c : comps) host += (host.back() == '/' ? "" : "/") + c;
    }
    if (::chdir(host.c_str()) != 0) {
      // Its remembered folder has gone: fall back to the root.
      std::unique_lock lock(gMutex);
      gState.cwd[letter - 'a'].clear();
      if (::chdir(gState.drives.at(letter).folder.c_str()) != 0) {
      }
    }
    if (tail.empty()) return true;
  }
  // An empty path would resolve to the current directory and succeed, so it is turned down here.
  if (path.empty()) return false;
  detail::Resolved r = detail::resolve(path);
  if (!r.ok) return false;
  std::string host = r.host();
  // The host directory is changed before the state, so a failure leaves the remembered directory
  // as it was.
  if (!isDir(host) || ::chdir(host.c_str()) != 0) return false;
  std::unique_lock lock(gMutex);
  // A host path names no letter, so this can move to another drive, the one whose folder holds the
  // path.
  gState.current = r.drive;
  gState.cwd[r.drive - 'a'] = r.components;
  return true;
}

// The result always begins with three characters, letter, colon and backslash; ExpandFileName cuts
// exactly those off.
std::string GetDriveDir(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
  return withState([&](const State& s) {
    std::string out{static_cast<char>(letter - 32), ':', '\\'};
    if (letter < 'a' || letter > 'z') return out;
    auto& comps = s.cwd[letter - 'a'];
    for (std::size_t i = 0; i < comps.size(); ++i) {
      if (i) out += '\\';
      out += shownName(comps[i]);
    }
    return out;
  });
}

char currentDrive() {
  return withState([](const State& s) { return s.current; });
}

std::string GetCurrentDir() { return GetDriveDir(currentDrive()); }

// Works on the text alone: names need not exist and keep their case, and the drive letter stays as
// typed. With C:\docs current, "..\a\" starts from docs, drops it, adds a and gives "C:\a\".
std::string ExpandFileName(std::string_view name) {
  std::vector<std::string> comps;
  const bool trailing = !name.empty() && (name.back() == '\\' || name.back() == '/');
  auto joined = [&](std::string out, char sep) {
    for (std::size_t i = 0; i < comps.size(); ++i) {
      if (i) out += sep;
      out += comps[i];
    }
    // At the root the separator is already there, so a second one is added only after a component.
    if (trailing && !comps.empty()) out += sep;
    return out;
  };
  if (!name.empty() && name.front() == '/') {
    appendComponents(comps, name);
    return joined("/", '/');
  }
  std::string drive;
  std::string_view tail = name;
  if (name.size() >= 2 && name[1] == ':') {
    drive = std::string(name.substr(0, 2));
    tail = name.substr(2);
  } else {
    drive = GetCurrentDir().substr(0, 2);
  }
  if (tail.empty() || (tail.front() != '\\' && tail.front() != '/'))
    appendComponents(comps, std::string_view(GetDriveDir(drive[0])).substr(3));
  appendComponents(comps, tail);
  return joined(drive + '\\', '\\');
}

}  // namespace dos
