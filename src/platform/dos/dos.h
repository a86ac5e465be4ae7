// The DOS file layer: drive letters over host folders, DOS path text, the
// working directory of each drive, directory search with attribute masks,
// attributes, free space and file services.
//
// Configuration is platform.ini (see drives below). Every function is safe to
// call from several threads at once except the working-directory functions,
// which belong to the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// ---------------------------------------------------------------- attributes
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;
// Hidden, system and archive bits that a name and mode cannot say live in
// this extended attribute.
constexpr const char* kAttribXattr = "user.DOSATTRIB";

// DOS error codes used as results.
constexpr int errFileNotFound = 2;
constexpr int errPathNotFound = 3;
constexpr int errAccessDenied = 5;
constexpr int errNoMoreFiles = 18;
constexpr int errFileExists = 80;
constexpr int errDiskFull = 112;
constexpr int errNotSupported = 50;

// ---------------------------------------------------------------- text
constexpr std::size_t kShortText = 255;

// Cuts s to at most max bytes without splitting a UTF-8 character.
std::string cutShort(std::string_view s, std::size_t max = kShortText);
// The program's own lower-casing: only A to Z change.
std::string lowerAscii(std::string_view s);
// Unicode lower-casing (the directory list's ANSI rules).
std::string lowerUnicode(std::string_view s);
// Appends one code point in UTF-8.
void appendUtf8(std::string& out, char32_t cp);
// Case-insensitive equality by Unicode simple case folding.
bool equalsNoCase(std::string_view a, std::string_view b);
bool isValidUtf8(std::string_view s);
// Windows-1252 to UTF-8 (the five unassigned bytes become C1 controls).
std::string cp1252ToUtf8(std::string_view s);
// A host file name as this layer shows it: as it is when it is valid UTF-8,
// else read as Windows-1252 (as tavro.ini reads such lines). A shown name
// leads back to its host name; where two host names show alike, the name
// is ambiguous and names nothing, as names differing only in case are.
std::string shownName(std::string_view hostName);

// Everything up to and including the last '\' or ':'; empty when neither.
std::string ExtractFilePath(std::string_view s);
// The part after the last '\' or ':'.
std::string ExtractFileName(std::string_view s);
// From the last '.' after the path part, dot included; empty when none.
std::string ExtractFileExt(std::string_view s);
bool hasPathPart(std::string_view s);
// Exactly three characters: letter, ':', '\'.
bool isDriveRoot(std::string_view s);
// DOS wildcard match ('*', '?'), case-insensitive; "*.*" matches every name.
bool matchesMask(std::string_view name, std::string_view mask);

// ---------------------------------------------------------------- the host
// The cores this process may run on: taskset and container limits count.
unsigned usableCores();
// Grows this process's descriptor table to hold `count` descriptors (at
// most what its limit allows). The kernel doubles the table as descriptors
// are opened, and a growth while other threads run waits for an RCU grace
// period, milliseconds each: done before the threads start, it is free.
void reserveDescriptors(unsigned count);
// Gives the calling thread a descriptor table of its own, a copy of the
// process's with room for `count`: opening and closing then take no lock
// that every other thread opening files waits on. What the process opens
// afterwards is reached through sharedDescriptor. False, and nothing
// changed, where the system lacks or refuses it. Never for the main
// thread: its table is the process's.
bool ownDescriptorTable(unsigned count);
// Whether the calling thread has a table of its own.
bool hasOwnDescriptorTable();
// A new descriptor (close-on-exec) of the calling thread's for what `fd`
// is in the process's table; -1 and errno when it cannot be had.
int sharedDescriptor(int fd);
// What the process's umask takes from a new file's or folder's mode, read
// where the kernel tells it: setting it to learn it would race the files
// other threads create.
mode_t currentUmask();

// ---------------------------------------------------------------- drives
struct Drive {
  char letter = 0;           // 'a' .. 'z'
  std::string folder;        // host folder, no trailing '/' (except "/")
  std::optional<std::int64_t> capacity;  // bytes, for a diskette stand-in
  bool named = false;        // written in platform.ini, not built in
};

// Host folder of platform.ini: $XDG_CONFIG_HOME/tavro, or ~/.config/tavro
// where the variable is unset, as the environment says now.
std::string ConfigFolder();

// Re-reads platform.ini (in ConfigFolder()) and resets every
// drive's working directory to its root; the current drive and its directory
// are taken from the host working directory (so a started program begins
// where its parent was). Called on first use; tests call it after changing
// the environment.
void reloadConfig();

// The drive table as configured (missing drives are absent).
std::vector<Drive> drives();
std::optional<Drive> drive(char letter);
// A drive is usable when it is configured and its folder exists.
bool driveUsable(char letter);
// [System] NT of platform.ini.
bool systemNT();
// [System] Shutdown of platform.ini, as written.
std::string systemShutdown();
// [System] Journal of platform.ini: 0 keeps the jobs' entries out of the journal.
bool systemJournal();
// [System] Refresh of platform.ini: 0 has Delete First remove the whole tree
// before every unzip, never only what the archive does not hold.
bool systemRefreshInPlace();

// Result of mapping a DOS path to the host.
struct HostPath {
  bool ok = false;        // false: unknown or unusable drive, or an ambiguous component
  std::string path;       // absolute host path; components that do not exist are as written
  char drive = 0;         // drive letter the path lies on
};

// Maps a DOS path (absolute "d:\a\b", drive-relative "d:a", rooted "\a",
// relative "a\b") or a host path beginning with '/' to the host. "." and ".."
// are resolved textually; '/' is accepted as a separator after a drive letter.
HostPath toHost(std::string_view dosPath);
// Host path to DOS: the drive whose folder is the longest prefix (z: is "/"),
// names as shown.
std::string toDos(std::string_view hostPath);

// The running executable's folder in DOS form, with a trailing '\'.
std::string programFolderDos();
// Tests point the executable path somewhere else.
void overrideExecutablePath(const std::string& hostPath);
std::string executablePath();

// ---------------------------------------------------------------- working directory
// Makes path the working directory; a drive letter selects that drive first,
// also when the change then fails. "d:" alone just selects d:. Never raises.
bool ChDir(std::string_view path);
// Full DOS path of the current drive's working directory, drive letter in
// upper case: "D:\WORK\old" keeps host names (as shown), a root is "D:\".
std::string GetCurrentDir();
// The working directory of one drive (letter), same form.
std::string GetDriveDir(char letter);
char currentDrive();
// The full DOS path of name: the current drive and directory (or the named
// drive's) put in front of a relative path, "." and ".." resolved, never
// above the root. A host path ('/...') stays a host path. Never cut.
std::string ExpandFileName(std::string_view name);

// ---------------------------------------------------------------- search
struct SearchRec {
  std::string Name;     // the host name as shown (see shownName)
  int Attr = 0;
  std::int64_t Size = 0;
  std::int64_t Time = 0;  // modification time, seconds since the epoch
  struct State;
  std::shared_ptr<State> state;
};

// 0 on success, else a DOS error code (errNoMoreFiles, errPathNotFound ...).
// Entries with the hidden, system or directory bit match only when the mask
// holds that bit; mask 0 matches ordinary files only. Outside a drive root,
// "." and ".." come first when the mask holds faDirectory and the pattern
// matches them. Symbolic links are plain file entries, never followed.
int FindFirst(std::string_view pattern, int attrMask, SearchRec& rec);
int FindNext(SearchRec& rec);
void FindClose(SearchRec& rec);

// True when at least one ordinary file (mask 0) matches the pattern; a FIFO,
// a device or a socket is none (a search lists them, a read would block).
bool FileExists(std::string_view pattern);
// True when path names an existing directory (one trailing '\' ignored).
bool DirectoryExists(std::string_view path);

// ---------------------------------------------------------------- attributes and folders
// -1 when the entry does not exist.
int FileGetAttr(std::string_view path);
// 0 on success, else a DOS error code. A directory stays a directory.
int FileSetAttr(std::string_view path, int attr);
// Result by return value; never raise.
bool RemoveDir(std::string_view path);
bool DeleteFile(std::string_view path);

// Input/output error of the platform: raised by ForceDirectories.
struct InOutError : std::exception {
  int code;
  std::string text;
  explicit InOutError(int c, const std::string& path = {});
  const char* what() const noexcept override { return text.c_str(); }
};
// Creates path and every missing folder above it; nothing for an existing
// folder or for a path shorter than 3 characters once a trailing '\' is
// dropped. Raises InOutError when a folder cannot be made.
void ForceDirectories(std::string_view path);
// The error ForceDirectories would raise as far as it can be told without
// making anything: a path that names nothing, a file in the way, a first
// missing folder whose parent may not be written. None otherwise.
std::optional<InOutError> ForceDirectoriesRefusal(std::string_view path);

// ---------------------------------------------------------------- free space
// drive 0 is the current drive, 1 is a:, 2 is b: ... -1 when unusable.
std::int64_t DiskFree(int driveNumber);

// ---------------------------------------------------------------- file services
// These take host paths (already mapped; see toHost) so the tools can work
// without mapping every name. Writes to a drive with a capacity fail with
// errDiskFull once the drive's files would exceed it.
class File {
 public:
  // CreateNew: read-write, and only a file that did not exist; fails with
  // errFileExists when anything (a link included) has the name.
  enum class Mode { Read, Create, ReadWrite, CreateNew };
  File() = default;
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // 0 on success, else a DOS error code. Create truncates or creates with
  // mode 0666 & ~umask (or perm when given); a symbolic link with the name
  // is replaced by a new file, never written through.
  int open(const std::string& hostPath, Mode mode, int perm = -1);
  // The same for `name` in the folder open as dirFd, so a folder swapped for
  // a link on the way there is never followed; hostPath (where the file lies)
  // only picks the drive whose capacity counts it.
  int openAt(int dirFd, const std::string& name, const std::string& hostPath, Mode mode, int perm = -1);
  // A new read-write file without a name in the folder open as dirFd
  // (O_TMPFILE): it vanishes with its descriptor until it is linked.
  // errNotSupported where the file system cannot do it.
  int openUnnamed(int dirFd, const std::string& hostPath, int perm);
  bool isOpen() const { return fd_ >= 0; }
  // Bytes read, 0 at end, -1 on error.
  std::int64_t read(void* buf, std::size_t n);
  std::int64_t pread(void* buf, std::size_t n, std::int64_t offset);
  // 0 on success, else a DOS error code (errDiskFull past a capacity).
  int write(const void* buf, std::size_t n);
  int truncate(std::int64_t size);
  std::int64_t size() const;
  int fd() const { return fd_; }
  // On a drive with a capacity, whose bytes it counts.
  bool countsSpace() const { return drive_ != 0; }
  // Closes; the first error of a buffered write shows here as a DOS code.
  int close();

 private:
  int fd_ = -1;
  char drive_ = 0;        // capacity accounting
  std::int64_t written_ = 0;
};

// Space accounting for host paths on a drive with a capacity: gives back
// bytes removed outside a File (nothing on drives without one).
void releaseSpace(const std::string& hostPath, std::int64_t bytes);

}  // namespace dos
