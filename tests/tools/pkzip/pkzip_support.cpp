/*
 * Runs a program as a child process, reads an archive's central directory back into structs, and
 * fills files with data that is the same for the same seed. run pumps the child until it ends,
 * passing each whole output line to the caller's callback and any reply back to the child.
 * readCentral picks the bytes apart itself, without the tool that wrote them, and sets ok only
 * when it got through the whole directory. The generators keep no state between calls, so a test
 * can write the same file again.
 */
#include "pkzip_support.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include "child_process.h"
#include "sandbox.h"

namespace pkzip_test {

namespace {

// The casts stop bytes from 0x80 up being sign-extended into the high bits. No length is checked
// here, so callers must know that the bytes exist.
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | (std::uint32_t(le16(s, at + 2)) << 16); }
std::uint64_t le64(const std::string& s, std::size_t at) { return le32(s, at) | (std::uint64_t(le32(s, at + 4)) << 32); }

}  // namespace

std::string pkzip() { return tavro_test::binDir() + "/pkzip.exe"; }

bool havePeer(const std::string& name) { return tavro_test::onPath(name); }

Run run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, OnLine onLine) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  tavro_test::Child::Setup setup;
  setup.cwd = cwd;
  // Ours go by their path; a program named alone is a peer, or a shell or
  // wrapper that runs one.
  if (program.find('/') == std::string::npos) setup.set = {tavro_test::kPeerLocale};
  tavro_test::Child child(argv, setup);
  if (!onLine) child.closeInput();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::size_t lineStart = 0;
  // The time limit is looked at only between pumps. A child killed for it ends by signal, which
  // the return below turns into -1.
  while (child.pump(1000)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child.pid(), SIGKILL);
      break;
    }
    std::size_t nl;
    while ((nl = child.output().find('\n', lineStart)) != std::string::npos) {
      const std::string line = child.output().substr(lineStart, nl - lineStart);
      lineStart = nl + 1;
      if (onLine && child.inputOpen())
        if (auto reply = onLine(line)) child.send(*reply);
    }
  }
  const tavro_test::Ended e = child.finish();
  return {e.signal ? -1 : e.status, e.out, e.err};
}

CentralDirectory readCentral(const std::string& hostPath) {
  CentralDirectory cd;
  std::string s = tavro_test::Sandbox::readFile(hostPath);
  if (s.size() < 22) return cd;
  std::size_t eocd = std::string::npos;
  // i starts at size - 22, the last place the 22-byte end record fits, and goes back over at most
  // 65535 bytes of archive comment. In a 100-byte file the first i tried is 78.
  for (std::size_t i = s.size() - 22 + 1; i-- > 0 && s.size() - i <= 22 + 65535;) {
    if (le32(s, i) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return cd;
  cd.thisDisk = le16(s, eocd + 4);
  cd.cdDisk = le16(s, eocd + 6);
  cd.entriesHere = le16(s, eocd + 8);
  cd.entries = le16(s, eocd + 10);
  std::uint64_t cdSize = le32(s, eocd + 12);
  std::uint64_t cdOffset = le32(s, eocd + 16);
  // A ZIP64 locator, when there is one, is the 20 bytes just before the end record. The record it
  // points to replaces the narrower values read above.
  if (eocd >= 20 && le32(s, eocd - 20) == 0x07064b50) {
    std::uint64_t at = le64(s, eocd - 20 + 8);
    if (at + 56 > s.size() || le32(s, at) != 0x06064b50) return cd;
    cd.zip64 = true;
    cd.thisDisk = le32(s, at + 16);
    cd.cdDisk = le32(s, at + 20);
    cd.entriesHere = le64(s, at + 24);
    cd.entries = le64(s, at + 32);
    cdSize = le64(s, at + 40);
    cdOffset = le64(s, at + 48);
  }
  // Only a central directory that lies whole in this volume can be read here.
  if (cd.cdDisk != cd.thisDisk || cdOffset + cdSize > s.size()) return cd;
  std::size_t p = static_cast<std::size_t>(cdOffset);
  while (p + 46 <= cdOffset + cdSize) {
    if (le32(s, p) != 0x02014b50) return cd;
    CentralEntry e;
    e.madeBy = le16(s, p + 4);
    e.flags = le16(s, p + 8);
    e.method = le16(s, p + 10);
    e.dosTime = le16(s, p + 12);
    e.dosDate = le16(s, p + 14);
    e.crc = le32(s, p + 16);
    e.csize = le32(s, p + 20);
    e.usize = le32(s, p + 24);
    std::uint16_t nameLen = le16(s, p + 28), extraLen = le16(s, p + 30), commentLen = le16(s, p + 32);
    e.diskStart = le16(s, p + 34);
    e.externalAttr = le32(s, p + 38);
    e.offset = le32(s, p + 42);
    e.name = s.substr(p + 46, nameLen);
    std::size_t x = p + 46 + nameLen, xend = x + extraLen;
    while (x + 4 <= xend) {
      std::uint16_t tag = le16(s, x), len = le16(s, x + 2);
      e.extra[tag] = s.substr(x + 4, len);
      x += 4 + len;
    }
    // The ZIP64 field holds only the values whose 32-bit slot is all ones, in this fixed order, so
    // q moves on only when one is taken.
    if (auto z = e.extra.find(0x0001); z != e.extra.end()) {
      std::size_t q = 0;
      const std::string& zs = z->second;
      if (e.usize == 0xFFFFFFFFu && q + 8 <= zs.size()) e.usize = le64(zs, q), q += 8;
      if (e.csize == 0xFFFFFFFFu && q + 8 <= zs.size()) e.csize = le64(zs, q), q += 8;
      if (e.offset == 0xFFFFFFFFu && q + 8 <= zs.size()) e.offset = le64(zs, q), q += 8;
    }
    cd.records.push_back(std::move(e));
    p = xend + commentLen;
  }
  // The early returns above leave ok false, but fields read until then stay filled in; the
  // spanning tests use them.
  cd.ok = cd.records.size() == cd.entries;
  return cd;
}

void writeNoise(const std::string& hostPath, std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&data[i], &v, std::min<std::size_t>(8, size - i));
  }
  tavro_test::Sandbox::writeFile(hostPath, data);
}

void writeText(const std::string& hostPath, std::size_t size, unsigned seed) {
  static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                                "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"};
  std::mt19937 rng(seed);
  std::string data;
  data.reserve(size + 16);
  while (data.size() < size) {
    data += words[rng() % 16];
    data += (rng() % 12 == 0) ? '\n' : ' ';
  }
  // The loop can end up to 8 bytes over (size - 1 plus "november" and a separator), within the 16
  // spare bytes reserved. The cut gives the exact size.
  data.resize(size);
  tavro_test::Sandbox::writeFile(hostPath, data);
}

}  // namespace pkzip_test
