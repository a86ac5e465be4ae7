// A stand-in DOS tool for the tests: each mode does one thing a real tool
// might (print and fail, sleep, read its input, flood, crash, ignore SIGTERM).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/dos/progress.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

volatile sig_atomic_t interrupted = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };

  if (mode == "print") {  // print STATUS LINE... ; "err:" lines go to stderr
    for (int i = 3; i < argc; ++i) {
      std::string s = argv[i];
      if (s.rfind("err:", 0) == 0) {
        std::cerr << s.substr(4) << "\n" << std::flush;
      } else {
        std::cout << s << "\n" << std::flush;
      }
    }
    return std::atoi(argv[2]);
  }
  if (mode == "figures") {  // figures LABEL : half done, waits for a line, then fails with "err:" words
    std::string last;
    {
      dos::Progress shown(1000, arg(2));
      shown.add(500);
      std::string line;
      std::getline(std::cin, line);
      last = line;
    }
    std::cerr << last << "\n" << std::flush;
    return 1;
  }
  if (mode == "args") {  // args FILE ARG... : one argument a line
    std::string text;
    for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\n";
    writeFile(arg(2), text);
    return 0;
  }
  if (mode == "env") {  // env FILE NAME : the variable's value, or "(unset)"
    const char* value = std::getenv(argv[3]);
    writeFile(arg(2), value ? value : "(unset)");
    return 0;
  }
  if (mode == "pwd") {
    char buf[4096];
    writeFile(arg(2), getcwd(buf, sizeof buf) ? buf : "?");
    return 0;
  }
  if (mode == "sleep") {  // sleep MS [PIDFILE]
    if (argc > 3) writeFile(arg(3), std::to_string(getpid()));
    sleepMs(std::atol(argv[2]));
    std::cout << "slept\n";
    return 0;
  }
  if (mode == "forever") {  // forever [PIDFILE]
    if (argc > 2) writeFile(arg(2), std::to_string(getpid()));
    for (;;) pause();
  }
  if (mode == "family") {  // family PIDFILE : a child of its own, both waiting forever
    pid_t kid = fork();
    if (kid == 0) {
      for (;;) pause();
    }
    writeFile(arg(2) + ".child", std::to_string(kid));
    writeFile(arg(2), std::to_string(getpid()));
    for (;;) pause();
  }
  if (mode == "ignoreterm") {  // ignoreterm PIDFILE
    signal(SIGTERM, SIG_IGN);
    writeFile(arg(2), std::to_string(getpid()));
    for (;;) pause();
  }
  if (mode == "sigint") {  // sigint MARKER : notes the interrupt, then ends as interrupted
    struct sigaction sa {};
    sa.sa_handler = [](int) { interrupted = 1; };
    sigaction(SIGINT, &sa, nullptr);
    std::cout << "waiting\n" << std::flush;
    while (!interrupted) pause();
    writeFile(arg(2), "interrupted");
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return 99;
  }
  if (mode == "bytes") {  // each input line as hex bytes, until "quit"
    std::cout << "ready\n" << std::flush;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
      std::cout << "bytes:";
      for (unsigned char ch : line) std::cout << ' ' << std::hex << static_cast<int>(ch) << std::dec;
      std::cout << "\n" << std::flush;
    }
    return 0;
  }
  if (mode == "echo") {  // echoes input lines until "quit"
    std::cout << "ready\n" << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") return 0;
      std::cout << "got: " << line << "\n" << std::flush;
    }
    return 3;
  }
  if (mode == "flood") {  // flood MEGABYTES : numbered lines, then "end"
    const long total = std::atol(argv[2]) * 1024L * 1024L;
    std::string buf;
    long n = 0;
    for (long written = 0; written < total;) {
      buf.clear();
      for (int i = 0; i < 1000; ++i) buf += "flood line " + std::to_string(n++) + " ..............................\n";
      if (fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) return 4;
      written += static_cast<long>(buf.size());
    }
    std::cout << "end\n";
    return 0;
  }
  if (mode == "crash") {
    std::cout << "about to crash\n" << std::flush;
    abort();
  }
  if (mode == "outlive") {  // outlive MARKER MS : writes all along, notes when done
    writeFile(arg(2) + ".pid", std::to_string(getpid()));
    const long ms = std::atol(argv[3]);
    long lines = 0;
    for (long t = 0; t < ms; t += 20) {
      std::cout << "working " << lines++ << "\n" << std::flush;
      std::cerr << "still working\n" << std::flush;
      sleepMs(20);
    }
    writeFile(arg(2), "done " + std::to_string(lines));
    return 0;
  }
  return 100;
}
