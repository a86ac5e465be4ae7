// Reading zip archives: one file, a split set in one folder (NAME.z01 ...
// NAME.zip) or a set spanned over diskettes that all carry a volume of the
// same name. Parses the end records and the central directory with their
// disk numbers and reads entry data across volumes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/uniquefd.h"
#include "tools/zip/deflate_pieces.h"

namespace tavrozip {

struct ZipEntry {
  std::size_t index = 0;       // position in the central directory
  std::string rawName;         // as stored
  std::string name;            // UTF-8; may hold a NUL, which names must not
  std::uint16_t madeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosTime = 0;   // date << 16 | time
  std::uint32_t crc = 0;
  std::uint64_t csize = 0;
  std::uint64_t usize = 0;
  std::uint32_t disk = 0;      // volume holding the local header
  std::uint64_t offset = 0;    // of the local header on that volume
  std::uint16_t internalAttr = 0;
  std::uint32_t externalAttr = 0;
  std::optional<std::int64_t> mtime;  // seconds, from the extended timestamp
  std::optional<std::int64_t> mtimeNs;  // nanoseconds, from NTFS times
  std::optional<DeflatePieces> pieces;  // independent deflate pieces, from our pkzip

  bool encrypted() const { return flags & 0x0001; }
  bool utf8Flag() const { return flags & 0x0800; }
  bool madeOnUnix() const;   // external attributes carry a Unix mode
  unsigned unixMode() const { return externalAttr >> 16; }
  bool isDir() const;
  bool isSymlink() const;
  bool isSpecial() const;  // a device, FIFO or socket: nothing a file can hold
  bool dosReadOnly() const { return externalAttr & 0x01; }
  // Modification time in seconds since the epoch (DOS time read as local).
  std::int64_t modTime() const;
};

// A volume changer: shows the prompt and waits for the operator; false when
// no answer can come (end of input).
using DiskPrompt = std::function<bool(const std::string& prompt)>;

struct Position {
  std::uint32_t disk = 0;
  std::uint64_t offset = 0;
};

class Archive {
 public:
  enum class Kind { Single, Split, Diskettes };

  // Opens `hostPath` and reads its directory. For a diskette set the prompt
  // is called with "Insert the LAST disk ..." / "Insert disk N ..." texts
  // naming `driveLetter`. Null with `error` set when the archive cannot be
  // read.
  static std::unique_ptr<Archive> open(const std::string& hostPath, std::string& error,
                                       DiskPrompt prompt = nullptr, char driveLetter = 'A');
  // The same on a descriptor already open on the one file `hostPath` names,
  // which nothing else is opened beside: a set of volumes is refused.
  static std::unique_ptr<Archive> openFile(dos::UniqueFd file, const std::string& hostPath, std::string& error);
  // The same on bytes in memory (the fuzzer's way in).
  static std::unique_ptr<Archive> openMemory(const std::uint8_t* data, std::size_t size, std::string& error);
  ~Archive();

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::vector<ZipEntry>& entries() const { return entries_; }
  std::uint32_t diskCount() const { return static_cast<std::uint32_t>(volumes_.size()); }
  // Many threads may read at once (not while disks are being changed).
  bool concurrent() const { return kind_ != Kind::Diskettes; }
  // The operator could not give a disk that was needed: nothing more can be read.
  bool gaveUp() const { return gaveUp_; }
  // Someone cut short or wrote to a volume since it was opened: what was
  // read from it since then cannot be trusted.
  bool changed() const;
  // What changed() found, as the report says it: kChangedWhileRead when a
  // volume was cut short or written, couldNotRead(...) when its pages or its
  // file could not be read at all (a share gone away); empty when neither.
  std::string lostReason() const;
  // The one file a single-volume archive is, as it stands now: device,
  // inode, size, modification and change time. Any write changes it, so a
  // process that finds what another found when it checked the archive has
  // the very bytes that were checked. Empty for a set of volumes.
  std::string identity() const;
  // The descriptor of that one file, owned by the archive; -1 for a set.
  int fileDescriptor() const;
  // The part of changed() that costs no system call: a read past a
  // volume's new end.
  bool faulted() const { return faulted_.load(); }

  // Entries whose stored data overlap, sizes that no data can hold, data
  // past the end of the archive: the first problem found, or empty.
  std::string validate() const;
  // Every local header lies where the directory says and agrees with it
  // (name, method, encryption, and the CRC and sizes where it carries them):
  // the first problem, or empty. Reads the headers only, never data. A
  // diskette set is left to the extraction, which asks for each disk.
  std::string checkLocalHeaders();

  // Where an entry's data begins, after its local header; false with `error`.
  bool dataStart(const ZipEntry& e, Position& pos, std::string& error);
  // The bytes [pos, pos+n) when they lie in one mapped volume, else null.
  const std::uint8_t* mapped(const Position& pos, std::uint64_t n) const;
  // Reads up to n bytes at pos, going on to the next volume at a volume's
  // end; advances pos. Returns the bytes read (short only at the set's end or
  // on an error, then `error` is set).
  std::size_t readStream(Position& pos, void* buf, std::size_t n, std::string& error);

 private:
  struct Volume {
    std::string path;
    dos::UniqueFd fd;
    std::uint64_t size = 0;
    const std::uint8_t* map = nullptr;
    bool ownsMap = false;
    std::int64_t mtime = 0;  // when opened, in nanoseconds
  };
  Archive() = default;
  static std::unique_ptr<Archive> open(const std::string& hostPath, std::string& error, DiskPrompt prompt,
                                       char driveLetter, dos::UniqueFd given);
  bool readDirectory(std::string& error);
  // Starts reading [off, off+n) of the mapped volumes ahead of its use.
  void willNeed(std::uint32_t disk, std::uint64_t off, std::uint64_t n) const;
  // Reads ahead of the faults as they move through [off, off+n).
  void streamed(std::uint32_t disk, std::uint64_t off, std::uint64_t n) const;
  template <typename Advise>
  void eachMapped(std::uint32_t disk, std::uint64_t off, std::uint64_t n, std::uint64_t step, Advise advise) const;
  void willNeedLocalHeaders(std::size_t first, std::size_t last) const;
  // The mapping's granule: what a fault or an advice reads at least.
  static std::uint64_t pageSize();
  // What is wrong with e's local header, or null. Safe on many threads.
  const char* localHeaderProblem(const ZipEntry& e);
  bool selectDisk(std::uint32_t disk, std::string& error);
  bool readAt(std::uint32_t disk, std::uint64_t off, void* buf, std::size_t n, std::string& error);
  std::uint64_t volumeSize(std::uint32_t disk) const;
  bool reopenCurrent(std::uint32_t disk, std::string& error);

  Kind kind_ = Kind::Single;
  std::string path_;
  std::vector<Volume> volumes_;  // for diskettes: one slot per disk, only `current_` open
  std::uint32_t current_ = 0;
  std::int64_t bias_ = 0;        // bytes prepended to a single-file archive
  std::uint64_t cdStart_ = 0;    // linear offset of the central directory (single, split)
  std::uint32_t cdDisk_ = 0;
  std::uint64_t cdOffset_ = 0;
  std::vector<ZipEntry> entries_;
  DiskPrompt prompt_;
  char drive_ = 'A';
  bool gaveUp_ = false;
  std::atomic<bool> faulted_{false};  // a read past a volume's new end
  std::atomic<int> readError_{0};     // errno of a read that failed
};

inline constexpr const char* kChangedWhileRead = "the archive changed while it was being read";
// An archive whose bytes the system could not give (EIO, ENOTCONN, ...).
std::string couldNotRead(int err);

}  // namespace tavrozip
