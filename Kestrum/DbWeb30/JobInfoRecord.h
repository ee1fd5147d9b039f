// The outcome of one processed job, kept by job GUID until the job-information merge worker
// has no more use for it.
#pragma once

#include <cstdint>
#include <ctime>

struct JobInfoRecord {
  int32_t EntryID = 0;           // the print-log entry
  time_t Stored = time(nullptr); // when it was stored
  int32_t Decision = 1;          // the job's print-log status
  int32_t ServerID = 0;  // the print server whose connector sent it
};
