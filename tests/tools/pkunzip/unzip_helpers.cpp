#include "unzip_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" char** environ;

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

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult runInteractive(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::function<std::string(const std::string& out)>& onOutput) {
  RunResult r;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe failed";
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  setNonBlocking(out[0]);
  setNonBlocking(err[0]);
  std::string pendingIn;
  int inFd = in[1];
  // A "\x04" at the end of what the callback returns closes standard input
  // once the rest is written.
  bool closeAfter = false;
  auto take = [&](std::string more) {
    if (!more.empty() && more.back() == '\x04') {
      more.pop_back();
      closeAfter = true;
    }
    pendingIn += more;
  };
  take(onOutput(std::string()));
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  signal(SIGPIPE, SIG_IGN);
  while (outOpen || errOpen) {
    if (inFd >= 0 && !pendingIn.empty()) {
      ssize_t w = write(inFd, pendingIn.data(), pendingIn.size());
      if (w > 0) pendingIn.erase(0, static_cast<std::size_t>(w));
      if (w < 0 && errno == EPIPE) {
        close(inFd);
        inFd = -1;
      }
    }
    if (inFd >= 0 && pendingIn.empty() && closeAfter) {
      close(inFd);
      inFd = -1;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    poll(fds, 2, 200);
    char buf[65536];
    if (outOpen) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
        take(onOutput(r.out));
      } else if (n == 0) {
        outOpen = false;
      }
    }
    if (errOpen) {
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n > 0) r.err.append(buf, static_cast<std::size_t>(n));
      else if (n == 0) errOpen = false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "child timed out: " << argv[0];
      break;
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

RunResult run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
              const std::vector<std::string>& env) {
  std::vector<std::string> full;
  if (!env.empty()) {
    full.push_back("/usr/bin/env");
    full.insert(full.end(), env.begin(), env.end());
  }
  full.insert(full.end(), argv.begin(), argv.end());
  bool sent = false;
  return runInteractive(full, cwd, [&](const std::string&) -> std::string {
    if (sent) return {};
    sent = true;
    return input + "\x04";
  });
}

int spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& errPath) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool waitForPath(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string pkunzip() { return tavro_test::binDir() + "/pkunzip.exe"; }
std::string pkzip() { return tavro_test::binDir() + "/pkzip.exe"; }

void sh(const std::string& command, const std::string& cwd) {
  RunResult r = run({"/bin/sh", "-c", command}, cwd, "", {"LC_ALL=C.UTF-8"});
  ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
}

void python(const std::string& script, const std::string& cwd) {
  std::string path = cwd + "/make_fixture.py";
  writeFile(path, std::string(kZipRaw) + "\n" + script);
  std::string py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  sh(py + " '" + path + "'", cwd);
}

Tree readTree(const std::string& root) {
  Tree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    TreeEntry e;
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

std::vector<std::string> leftoverTemps(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(".tvz", 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

void writeFile(const std::string& path, const std::string& data) { tavro_test::Sandbox::writeFile(path, data); }

}  // namespace unzip_test
