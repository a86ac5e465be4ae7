// TEMPORARY: stands in for the job entry handlers until they are merged; delete then.
#include "jobs/unzipjob.h"

namespace jobs {
JobOptions& options() {
  static JobOptions o;
  return o;
}
void getbuttonClick(JobHost&) {}
void get1Click(JobHost&) {}
void getclose1Click(JobHost&) {}
void getexit1Click(JobHost&) {}
void getnodel1Click(JobHost&) {}
void getcloseno1Click(JobHost&) {}
void getexitno1Click(JobHost&) {}
void UnzipToAClick(JobHost&) {}
void explorerbox1KeyDown(int) {}
void explorerbox1KeyUp(int) {}
void Edit1KeyDown(int) {}
void Edit1KeyUp(int) {}
}  // namespace jobs
