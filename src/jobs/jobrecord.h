// What a job leaves for the people who run the lab: one journal entry when
// it ends, whatever the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/sharing.h"
#include "platform/journal/journal.h"
#include "platform/proc/eventloop.h"

namespace jobs {

enum class JobKind { Unzip, Open, Kit };
enum class JobOutcome {
  Done,
  Failed,   // a tool that failed, or an error such as "Unable to write to"
  Refused,  // refused before it began ("Please wait until ...")
};

struct JobRecord {
  JobKind kind = JobKind::Unzip;
  std::string archive;      // DOS path
  std::string destination;  // DOS path
  JobOutcome outcome = JobOutcome::Done;
  int status = 0;           // as `tavro --unzip` would exit for it
  std::optional<std::uint64_t> files, bytes;  // when the tool said
  std::optional<std::uint64_t> written, kept;  // of files, when the tool said
  std::optional<std::uint64_t> removed;        // by the job's removal, once it got that far
  double seconds = 0;
  std::string report;       // what the message panel showed
  std::string reason;       // the whole failure text, when it failed
};

// Reasons longer than this are cut, with a mark that says so.
inline constexpr std::size_t kReasonKept = 64 * 1024;

journal::Entry journalEntry(const JobRecord& record);
// Sends it; never holds the job up for more than a moment.
void leaveRecord(const JobRecord& record);

// "20,000".
std::string groupedCount(std::uint64_t n);

class JobHost;
struct ToolOutcome;

// Why a job ended without a report of its own, for its record.
inline constexpr const char* kNoDriveA = "drive A: cannot be read";
inline constexpr const char* kClosedFirst = "Tavro was closed before the tool had ended";
// The reason of a job whose wait the closing window cut short: "Tavro was
// closed while PKUNZIP was still running; it runs on to its end".
std::string closedWhileRunning(std::string_view tool);

// One job's record from its start to its end. A job that has started
// leaves exactly one, to its host's jobEnded(), whichever way it ends; an
// error raised through it ends it too (see loggingErrors).
class JobLog {
 public:
  JobLog(JobHost& host, JobKind kind) : host_(host) { record_.kind = kind; }

  // The clock starts; the names may still change before the end.
  void start(std::string archive, std::string destination);
  bool started() const { return started_; }
  JobRecord& record() { return record_; }
  // The figures of pkunzip's summary, when its last line is one.
  void countFrom(const ToolOutcome& outcome);

  // The job's end. report: what the panel showed last.
  void done(const std::string& report = {});
  // Done after a report it went on after (the Delete First's): incomplete.
  // reason: the whole of that report, where it says more.
  void incomplete(const std::string& report, const std::string& reason = {});
  void failed(const std::string& report, const std::string& reason = {});
  void refused(const std::string& report);
  // An error raised through the job, with its text and the whole of it.
  void raised(const std::string& what, const std::string& whole);

 private:
  void end(JobOutcome outcome, int status, const std::string& report, const std::string& reason);

  JobHost& host_;
  JobRecord record_;
  std::chrono::steady_clock::time_point begun_;
  bool started_ = false;
  bool ended_ = false;
};

// Runs job(); an error raised through it ends the log as failed, and goes on.
template <class F>
void loggingErrors(JobLog& log, F&& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log.raised(e.what(), dos::wholeText(e));
    throw;
  } catch (...) {
    log.raised(win::kUnknownError, win::kUnknownError);
    throw;
  }
}

}  // namespace jobs
