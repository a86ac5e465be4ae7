// How far a long run is: percent of the bytes, bytes done of the total and
// the time left, redrawn in place on a terminal or handed to the console
// window that runs the tool. Never into a pipe or a file, so a log keeps
// one line per report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace dos {

// The descriptor a console hands a tool for its progress lines.
inline constexpr const char* kProgressFdVariable = "TAVRO_PROGRESS_FD";
// How long a run goes before it shows progress, in milliseconds.
inline constexpr const char* kProgressAfterVariable = "TAVRO_PROGRESS_AFTER_MS";
// A clock for tests, in milliseconds: each report of bytes moves it on by
// that much and a redraw that falls due is drawn there and then, so the
// figures and the redraws do not depend on the machine's speed.
inline constexpr const char* kProgressStepVariable = "TAVRO_PROGRESS_STEP_MS";

// "1.4 GB", "980 kB", "12 bytes": decimal units, one decimal below 100.
std::string shortBytes(std::uint64_t n);

class Progress {
 public:
  // Nothing is drawn, and no thread started, where there is nowhere to draw
  // or nothing to count.
  explicit Progress(std::uint64_t total, std::string label = {});
  ~Progress();  // takes the line away again
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void add(std::uint64_t n) noexcept {
    if (step_.count() > 0) return stepped(n);
    done_.fetch_add(n, std::memory_order_relaxed);
  }
  // The total of a run made with none, known once the run has begun.
  void setTotal(std::uint64_t total);
  // What is being done, in front of the figures ("disk 2").
  void relabel(std::string label);

  // Writes a line of the run's output (ending in a new line) to `stream`,
  // above the figures where both share a terminal, so none lands behind them.
  void above(std::FILE* stream, const std::string& text);

  // The line as it is drawn after `elapsed`, for the given bytes done.
  std::string line(std::uint64_t done, std::chrono::milliseconds elapsed) const;

 private:
  friend class ProgressPause;
  void begin();
  void run();
  void draw(const std::string& text);
  void show(const std::string& text);
  void stepped(std::uint64_t n) noexcept;
  void pause();
  void resume();

  std::uint64_t total_;  // set before the thread starts
  std::atomic<std::uint64_t> done_{0};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int fd_ = -1;
  bool terminal_ = false;  // redraw with a carriage return; else one line per update
  bool socket_ = false;
  std::mutex out_;        // one writer of the line at a time
  std::atomic<bool> drawn_{false};  // the line is on show
  bool sharesScreen_ = false;       // standard output is a terminal too
  std::string shownText_;
  int paused_ = 0;
  std::chrono::milliseconds after_{1000};
  mutable std::mutex m_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string label_;
  std::thread thread_;
  // The test's clock, when one is set: no thread, and the line is drawn by
  // the report that makes a redraw due.
  std::chrono::milliseconds step_{0};
  std::mutex stepping_;  // one report at a time moves the clock and draws
  std::chrono::milliseconds clock_{0}, due_{0};
  bool begun_ = false;
};

// While one lives the line of the run in progress (if any) is taken away
// from the terminal and not drawn there: a question to the operator must not
// be written over. A console's status line stays.
class ProgressPause {
 public:
  ProgressPause();
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;

 private:
  Progress* paused_ = nullptr;
};

}  // namespace dos
