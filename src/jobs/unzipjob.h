// The unzip job and its entry handlers. The main window's handlers call
// these with its WindowHost, the windowless run with its StreamHost.
#pragma once

#include <string>

#include "jobs/host.h"
#include "jobs/jobscope.h"
#include "jobs/unziprun.h"

namespace jobs {

// The Unzip button's caption while it starts the job.
inline constexpr const char* kUnzipCaption = "Unzip";
// Stopping a job with a report: afterUnzip then serves no later job.
void stopWith(JobHost& host, const std::string& text);
// The same for a failure whose whole reason is longer (see reportFailure).
void stopWith(JobHost& host, const std::string& text, const std::string& whole);

// getbuttonClick: the unzip job while the Unzip button reads kUnzipCaption,
// else the host's configuration Save.
void getbuttonClick(JobHost& host);
// The after-action shared with the configuration Save; clears afterUnzip.
void afterAction(JobHost& host);

void get1Click(JobHost& host);
void getclose1Click(JobHost& host);
void getexit1Click(JobHost& host);
void getnodel1Click(JobHost& host);
void getcloseno1Click(JobHost& host);
void getexitno1Click(JobHost& host);
void UnzipToAClick(JobHost& host);

}  // namespace jobs
