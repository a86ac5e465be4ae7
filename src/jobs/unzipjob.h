// The unzip job and its entry handlers. The main window's handlers call
// these with itself as the host.
#pragma once

#include <string>

#include "jobs/host.h"
#include "jobs/jobscope.h"

namespace jobs {

// Program-wide job options, compared literally; empty at start-up.
struct JobOptions {
  std::string unzipToA;    // "yes": unzip to a:\ instead of dests
  std::string skipDelete;  // non-empty: no Delete First removal into an existing dests
  std::string afterUnzip;  // "close" or "exitwin"
};
JobOptions& options();

// The Unzip button's caption while it starts the job.
inline constexpr const char* kUnzipCaption = "Unzip";
// What a job reports when the archive named is not there.
inline constexpr const char* kNoArchive = "That file seems to not exist";
// The unzip's other reports, shared with the destination browser's unzip.
inline constexpr const char* kNoTool = "Pkunzip.exe must be in the same folder as Tavro.exe to continue";
inline constexpr const char* kConfigure = "Press F9 to configure Tavro";
inline constexpr const char* kUnzipTool = "PKUNZIP";
// Stopping a job with a report: afterUnzip then serves no later job.
void stopWith(JobHost& host, const std::string& text);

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

// Alt-key tracking; key is the virtual key code (18 is Alt).
constexpr int VK_MENU = 18;
void explorerbox1KeyDown(int key);
void explorerbox1KeyUp(int key);
void Edit1KeyDown(int key);
void Edit1KeyUp(int key);


}  // namespace jobs
