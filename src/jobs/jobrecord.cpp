/*
 * Turns the end of a job into one journal entry. A JobLog gathers names, start time and the tool's
 * figures in its JobRecord; done(), incomplete(), failed(), refused() and raised() all go through
 * end(), which adds outcome, status, texts and seconds and hands the record to the host's
 * jobEnded(). Unless the host overrides that, leaveRecord() sends what journalEntry() makes of it.
 * start() has to come first: an end without it leaves no record.
 */
#include "jobs/jobrecord.h"

#include <cstdio>

#include "jobs/host.h"
#include "jobs/outcome.h"
#include "platform/dos/dos.h"
#include "platform/dos/progress.h"
#include "tools/zip/safename.h"
#include "tools/zip/summary.h"

namespace jobs {

namespace {

const char* kindName(JobKind k) {
  switch (k) {
    case JobKind::Unzip: return "unzip";
    case JobKind::Open: return "open";
    case JobKind::Kit: return "kit";
  }
  return "unzip";
}

const char* outcomeName(JobOutcome o) {
  switch (o) {
    case JobOutcome::Done: return "done";
    case JobOutcome::Failed: return "failed";
    case JobOutcome::Refused: return "refused";
  }
  return "failed";
}

// An incomplete job counts as Done here, so it is logged as Info; only its status and reason tell
// it apart.
journal::Priority priorityOf(JobOutcome o) {
  switch (o) {
    case JobOutcome::Done: return journal::Priority::Info;
    case JobOutcome::Refused: return journal::Priority::Notice;
    case JobOutcome::Failed: return journal::Priority::Err;
  }
  return journal::Priority::Err;
}

// The limit applies to the printable text, as escaping may change the length. If the first byte to
// go is a UTF-8 continuation byte, the cut moves back to that character's lead byte and drops the
// whole character. The mark comes on top, so the result can be 6 bytes longer than kReasonKept.
std::string keptReason(const std::string& reason) {
  std::string r = tavrozip::printable(reason);
  if (r.size() <= kReasonKept) return r;
  // Cut where no character is split.
  std::size_t at = kReasonKept;
  while (at > 0 && (static_cast<unsigned char>(r[at]) & 0xC0) == 0x80) --at;
  return r.substr(0, at) + " [cut]";
}

std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

// Empty when the DOS path has no host path; the journal field is then sent empty.
std::string hostOf(const std::string& dosPath) {
  const dos::HostPath h = dos::toHost(dosPath);
  return h.ok ? h.path : std::string();
}

// The parameter reason is the printable, shortened text, or the report when the record has no
// reason; r.reason is only tested for being empty. 1200 files in 3.42 s with no byte count give
// "a.zip unzipped into d:\class: 1,200 files, 3.4 s".
std::string message(const JobRecord& r, const std::string& reason) {
  const std::string name = dos::ExtractFileName(r.archive);
  switch (r.outcome) {
    case JobOutcome::Done: {
      std::string m = name + (r.kind == JobKind::Kit ? " made into a kit on " : " unzipped into ") + r.destination;
      std::string figures;
      // Tests whether the tool gave a figure, not its value: a known zero still shows as "0
      // files".
      if (r.files) figures = groupedCount(*r.files) + (*r.files == 1 ? " file, " : " files, ");
      if (r.bytes) figures += dos::shortBytes(*r.bytes) + ", ";
      m += ": " + figures + seconds(r.seconds) + " s";
      // What it went on after, where that says more than the panel did.
      return r.reason.empty() ? m : m + "; " + reason;
    }
    case JobOutcome::Failed: return name + " into " + r.destination + " failed: " + reason;
    case JobOutcome::Refused: return name + " into " + r.destination + " refused: " + r.report;
  }
  return name;
}

}  // namespace

std::string groupedCount(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 20000 that is at i = 2, with three left. Testing i keeps 123456 from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

journal::Entry journalEntry(const JobRecord& r) {
  const std::string reason = keptReason(r.reason.empty() ? r.report : r.reason);
  journal::Entry e;
  e.priority = priorityOf(r.outcome);
  // An archive's name may hold control bytes, as its entries' may.
  e.message = tavrozip::printable(message(r, reason));
  e.fields = {
      {"TAVRO_JOB", kindName(r.kind)},
      {"TAVRO_ARCHIVE", r.archive},
      {"TAVRO_ARCHIVE_HOST", hostOf(r.archive)},
      {"TAVRO_DESTINATION", r.destination},
      {"TAVRO_DESTINATION_HOST", hostOf(r.destination)},
      {"TAVRO_OUTCOME", outcomeName(r.outcome)},
      {"TAVRO_STATUS", std::to_string(r.status)},
      {"TAVRO_SECONDS", seconds(r.seconds)},
      {"TAVRO_REPORT", r.report},
  };
  // A figure nobody gave is left out rather than sent as 0, so that unknown and none stay
  // distinct.
  if (r.files) e.fields.push_back({"TAVRO_FILES", std::to_string(*r.files)});
  if (r.bytes) e.fields.push_back({"TAVRO_BYTES", std::to_string(*r.bytes)});
  if (r.written) e.fields.push_back({"TAVRO_WRITTEN", std::to_string(*r.written)});
  if (r.kept) e.fields.push_back({"TAVRO_KEPT", std::to_string(*r.kept)});
  if (r.removed) e.fields.push_back({"TAVRO_REMOVED", std::to_string(*r.removed)});
  // A failed job always carries this field, if only with its report repeated; a job that went on
  // after trouble has it only when the reason says more.
  if (r.outcome == JobOutcome::Failed || !r.reason.empty()) e.fields.push_back({"TAVRO_REASON", reason});
  return e;
}

std::string closedWhileRunning(std::string_view tool) {
  return "Tavro was closed while " + std::string(tool) + " was still running; it runs on to its end";
}

void leaveRecord(const JobRecord& record) { journal::send(journalEntry(record)); }

void JobLog::start(std::string archive, std::string destination) {
  record_.archive = std::move(archive);
  record_.destination = std::move(destination);
  begun_ = std::chrono::steady_clock::now();
  started_ = true;
}

void JobLog::countFrom(const ToolOutcome& outcome) {
  const auto summary = tavrozip::readSummaryLine(outcome.lastLine);
  // Without a summary line the figures stay unset. With one, 18 written and 2 kept make 20 files.
  if (!summary) return;
  record_.files = summary->written + summary->kept;
  record_.bytes = summary->bytes;
  record_.written = summary->written;
  record_.kept = summary->kept;
}

void JobLog::done(const std::string& report) { end(JobOutcome::Done, exitStatus(Outcome::Done), report, {}); }

void JobLog::incomplete(const std::string& report, const std::string& reason) {
  // A reason equal to the report is dropped, or the journal message would repeat it.
  end(JobOutcome::Done, exitStatus(Outcome::Incomplete), report, reason == report ? std::string() : reason);
}

void JobLog::failed(const std::string& report, const std::string& reason) {
  end(JobOutcome::Failed, exitStatus(Outcome::Stopped), report, reason);
}

void JobLog::refused(const std::string& report) {
  end(JobOutcome::Refused, exitStatus(Outcome::Stopped), report, {});
}

void JobLog::raised(const std::string& what, const std::string& whole) {
  failed(what, whole == what ? std::string() : whole);
}

void JobLog::end(JobOutcome outcome, int status, const std::string& report, const std::string& reason) {
  // The first end wins: an error raised after done() adds no second entry, nor does one raised by
  // jobEnded() itself, as ended_ is set before that call.
  if (!started_ || ended_) return;
  ended_ = true;
  record_.outcome = outcome;
  record_.status = status;
  record_.report = report;
  record_.reason = reason;
  record_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
  host_.jobEnded(record_);
}

}  // namespace jobs
