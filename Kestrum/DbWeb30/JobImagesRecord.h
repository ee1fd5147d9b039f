// The page images of one job with their count and paper, queued by job GUID until the
// job-information merge worker merges them into the job's print-log entry.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct JobImagesRecord {
  std::u16string Images = u"<Images></Images>";
  time_t Time = time(nullptr);  // of the latest message for the job
  int32_t Count = 0;
  std::string Paper = "Unknown";  // ANSI text
  int32_t ServerID = 0;  // the print server whose connector sent it
};
