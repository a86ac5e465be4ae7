/*
 * Starts the programs under test as child processes, builds their fixtures and inspects the
 * folders they leave behind. Process runs go through one loop that feeds standard input from a
 * callback and collects output and errors; the plain run wraps it with fixed input, and the shell
 * helper wraps that in turn. Fixture scripts are the zip writer text followed by the caller's
 * Python lines, written to disk and executed through the shell helper. The folder readers work
 * apart from this and report what is on disk without following links.
 */
#include "unzip_helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace unzip_test {

namespace {

// A small raw zip writer: every field can be set, so damaged and hostile
// archives are as easy to make as sound ones.
const char* kZipRaw = R"PY(
import struct, zlib, os, sys, time

def dostime(t=(2021, 3, 4, 5, 6, 8)):
    y, mo, d, h, mi, s = t
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)

def zipraw(path, entries, comment=b'', cd_count=None, cut=None, zip64=False, locator_at=None):
    """entries: dicts with name (bytes), data (bytes); optional method,
    flags, crc, csize, usize, made_by, ext_attr, extra, local_of (index of
    another entry whose local header this one's central record points at),
    local_name and local_crc (what the local header says instead)."""
    out = bytearray()
    offsets = []
    recs = []
    for e in entries:
        data = e.get('data', b'')
        method = e.get('method', 8)
        if method == 8:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            comp = c.compress(data) + c.flush()
        else:
            comp = data
        comp = e.get('comp', comp)
        crc = e.get('crc', zlib.crc32(data) & 0xffffffff)
        csize = e.get('csize', len(comp))
        usize = e.get('usize', len(data))
        flags = e.get('flags', 0)
        t = dostime(e.get('time', (2021, 3, 4, 5, 6, 8)))
        extra = e.get('extra', b'')
        name = e['name']
        if 'local_of' in e:
            offsets.append(offsets[e['local_of']])
        else:
            offsets.append(len(out))
            lname = e.get('local_name', name)
            out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, t & 0xffff, t >> 16,
                               e.get('local_crc', crc), csize, usize, len(lname), len(extra)) + lname + extra + comp
        recs.append((e, method, flags, t, crc, csize, usize, name, extra))
    cd = bytearray()
    for (e, method, flags, t, crc, csize, usize, name, extra), off in zip(recs, offsets):
        if zip64:
            # Real values only in the ZIP64 extra field.
            extra = struct.pack('<HHQQQ', 1, 24, usize, csize, off) + extra
            csize = usize = off = 0xffffffff
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e.get('made_by', 0x0314), 45 if zip64 else 20, flags,
                          method, t & 0xffff, t >> 16, crc, csize, usize, len(name), len(extra), 0, 0, 0,
                          e.get('ext_attr', 0o100644 << 16), off) + name + extra
    cdoff = len(out)
    out += cd
    n = len(entries) if cd_count is None else cd_count
    if zip64:
        e64 = len(out)
        out += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(cd), cdoff)
        out += struct.pack('<IIQI', 0x07064b50, 0, e64 if locator_at is None else locator_at, 1)
        out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff, 0xffffffff, len(comment)) + comment
    else:
        out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), cdoff, len(comment)) + comment
    if cut is not None:
        out = out[:cut]
    with open(path, 'wb') as f:
        f.write(out)
)PY";

}  // namespace

// The callback is handed all output gathered so far, not just the new part, so it must itself
// remember which prompts it has answered. One call may cover several prompts if they arrived
// together.
RunResult runInteractive(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::function<std::string(const std::string& out)>& onOutput,
                         const std::vector<std::string>& env) {
  tavro_test::Child::Setup setup;
  setup.cwd = cwd;
  setup.set = env;
  tavro_test::Child child(argv, setup);
  // A "\x04" at the end of what the callback returns closes standard input
  // once the rest is written.
  auto answer = [&](std::string more) {
    // Only a final \x04 counts: "y\n\x04" sends "y\n" and then closes the input, while one further
    // forward is sent as data. The empty check must come first, since back() on an empty string is
    // undefined.
    const bool close = !more.empty() && more.back() == '\x04';
    if (close) more.pop_back();
    child.send(more);
    if (close) child.closeInput();
  };
  // Called once before any output exists, so input can be supplied to a child that prints nothing
  // until it has read something.
  answer(onOutput(std::string()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::size_t known = 0;
  while (child.pump(200)) {
    // Growth in size is what triggers the callback, so a wake-up without new output does not ask
    // for the same answer twice.
    if (child.output().size() != known) {
      known = child.output().size();
      answer(onOutput(child.output()));
    }
    // Checked on every round, even while output keeps coming, so a child that prints endlessly is
    // stopped too.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child.pid(), SIGKILL);
      ADD_FAILURE() << "child timed out: " << argv[0];
      break;
    }
  }
  // Reached after a timeout as well, so the caller still gets a result to print beside the
  // recorded failure.
  const tavro_test::Ended e = child.finish();
  return {e.status, e.out, e.err};
}

RunResult run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
              const std::vector<std::string>& env) {
  bool sent = false;
  return runInteractive(
      argv, cwd,
      [&](const std::string&) -> std::string {
        // The callback runs again whenever output grows, but the input is closed after the first
        // answer, so later calls must return nothing. With empty input the first answer is just
        // "\x04", which gives the child end of file at once.
        if (sent) return {};
        sent = true;
        return input + "\x04";
      },
      env);
}

// Returns false after 30 seconds instead of failing the test, so a caller that depends on the path
// has to check the result.
bool waitForPath(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Yielding rather than sleeping keeps the delay after the path appears short, which matters to
    // a test that must kill the child while it is still writing.
    std::this_thread::yield();
  }
  return true;
}

std::string pkunzip() { return tavro_test::binDir() + "/pkunzip.exe"; }
std::string pkzip() { return tavro_test::binDir() + "/pkzip.exe"; }

// A failed ASSERT returns from this function only. The test is marked failed, but its caller
// carries on with whatever the command left.
void sh(const std::string& command, const std::string& cwd) {
  RunResult r = run({"/bin/sh", "-c", command}, cwd, "", {tavro_test::kPeerLocale});
  ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
}

// Each call overwrites make_fixture.py in cwd and leaves it there, so it shows up in a later
// listing of that folder. The path is put in single quotes for the shell and so must not contain
// one.
void python(const std::string& script, const std::string& cwd) {
  std::string path = cwd + "/make_fixture.py";
  writeFile(path, std::string(kZipRaw) + "\n" + script);
  std::string py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  sh(py + " '" + path + "'", cwd);
}

// Keys are paths relative to root, such as "sub/in.txt", so trees under different roots can be
// compared directly.
Tree readTree(const std::string& root) {
  Tree t;
  std::error_code ec;
  // With an error code the iterator does not throw: a root that cannot be opened gives an empty
  // tree, and an error on the way ends the walk with the entries found so far.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    struct stat st;
    // lstat describes a link itself, so a dangling link is still recorded. An entry that vanished
    // since it was listed is skipped.
    if (lstat(it->path().c_str(), &st) != 0) continue;
    TreeEntry e;
    // Drops the file type bits and keeps permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    e.mode = st.st_mode & 07777;
    e.mtime = st.st_mtime;
    if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
      e.content = fs::read_symlink(it->path(), ec).string();
    } else {
      e.content = tavro_test::Sandbox::readFile(it->path().string());
    }
    t[rel] = e;
  }
  return t;
}

// An empty result also comes from a root that does not exist, so it does not show that the folder
// was created.
std::vector<std::string> leftoverTemps(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: ".tvzmine.txt" is reported, "a.tvz" is not.
    if (name.rfind(".tvz", 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

void writeFile(const std::string& path, const std::string& data) { tavro_test::Sandbox::writeFile(path, data); }

}  // namespace unzip_test
