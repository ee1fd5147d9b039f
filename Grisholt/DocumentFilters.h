// A job's document made into what the queue's filters print before the converter counts it.
// The converter reads PDF and PostScript; CUPS takes text, images and more, lays pages out
// (page-set, number-up, page-ranges) and sizes them by the queue's driver. Running CUPS's own
// filters with the queue's PPD and the job's options up to the PDF every driver of the queue
// starts from gives the pages as the device gets them.
//
// The filters read what anyone may print, so a run has the bounds of a job: its files (the
// laid-out document and every temporary file of the filters) lie in a folder of its own inside
// the connector's private temporary folder and count against the job's disk bound, its processes
// together hold at most a memory bound, it ends at its time bound, and it is ended at once, with
// every process it started, when the caller's stop says so. Only a few runs go at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/spooler/Spooler.h"

// What the count's filter runs may use.
struct CountFilterBounds {
  uint64_t diskBytes = 768ull << 20;     // one job's laid-out documents and its runs' temporary files
  uint64_t memoryBytes = 1024ull << 20;  // one run's processes together, resident
  int seconds = 300;                     // one run
  int runsAtOnce = 2;                    // runs of every job together
};
// The process's bounds (tests narrow them before any job runs).
CountFilterBounds& CurrentCountFilterBounds();

// How a run ended.
enum class FilterEnd { kDone, kFailed, kStopped, kDiskBound, kMemoryBound, kTimeBound };

struct FilterRun {
  FilterEnd end = FilterEnd::kFailed;
  std::u16string pdf;        // the laid-out document (prefix "PRE") when kDone; the caller deletes it
  uint64_t diskBytes = 0;    // the most the run's files were seen to take
  uint64_t memoryBytes = 0;  // the most its processes were seen to hold together
  // The bound was met at a limit the kernel keeps for each filter (twice the disk budget for one
  // file, twice the memory bound of address space, the processor time), not by the run's own
  // measure, which ends the run first as a rule.
  bool atLimit = false;
};

// The words of an event line for an end that holds the job ("" for kDone and kStopped).
std::u16string FilterEndText(FilterEnd end);

// Whether the document must pass the filters to be counted as it prints: every format but PDF
// and PostScript (which the converter counts as they come, cut to the job's page ranges), and
// those too when the job lays pages out (page-set, number-up). Raw data and a queue without a
// PPD pass no filter: they are counted as they are.
bool NeedsFilters(const std::string& format, const JobFilterSetup& setup);

// Runs the filters from the document (of that MIME type) to "application/vnd.cups-pdf" with
// the queue's PPD and the job's options. diskBudget: what the run's files may take (the job's
// disk bound less what its other documents took already). stop is asked every few hundredths of
// a second while the run waits for its turn and while it runs.
FilterRun FilterToPdf(const std::u16string& document, const std::string& format, const JobFilterSetup& setup,
                      uint64_t diskBudget, const std::function<bool()>& stop = {});
