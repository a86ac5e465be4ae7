// What a job leaves for the people who run the lab: one journal entry when
// it ends, whatever the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/journal/journal.h"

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

}  // namespace jobs
