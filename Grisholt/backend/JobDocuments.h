// The job's document files in the scheduler's spool ("d<id>-<n>" in CUPS_REQUESTROOT), held open
// while the job is at the door, so that a scheduler that frees the job without a cancel or a
// hold (a shutdown, a reload) and removes them does not lose it. Only as root, as CUPS runs the
// installed door: putting them back needs the spool. See the head of VelmoraBackend.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class JobDocuments {
 public:
  JobDocuments() = default;
  JobDocuments(const JobDocuments&) = delete;
  JobDocuments& operator=(const JobDocuments&) = delete;
  ~JobDocuments() { Release(); }

  // Holds the documents of the job with that id and watches the spool for their removal.
  void Hold(const char* jobId);
  // The watch's descriptor, readable when something left the spool; -1 when nothing is held.
  int WatchFd() const { return watch_; }
  // Looks at the held documents once the spool changed. A document removed while the scheduler still keeps the job (its
  // status pipe open: an administrator's hand, or a cancel) is not ours to put back and is let
  // go; one removed once the scheduler let go of the job is put back at once, under its name,
  // owner and mode, before the scheduler (reloading in the same process) loads the job again.
  void TakeRemovals();
  // Once the scheduler let go of the job: waits until it removed and we put back each held
  // document, it ended without removing them, or the time is up; reads and drops the input
  // meanwhile. Errors go to CUPS's log.
  void KeepUntilDone(int64_t untilMs);
  // The job's documents could not all be held (then a shutdown or reload cannot be put right).
  bool Unheld() const { return unheld_; }
  const std::string& JobId() const { return jobId_; }
  // Lets go of them all: the job ends as the scheduler decided.
  void Release();

 private:
  struct Document {
    std::string path;
    std::string name;
    int fd = -1;
    struct stat kept {};  // as the scheduler made it: owner, group, mode, times
    bool done = false;    // put back, or removed by someone else
  };

  bool PutBack(const Document& document, std::string& why) const;
  bool AllDone() const;

  std::vector<Document> documents_;
  std::string jobId_;
  int watch_ = -1;
  pid_t scheduler_ = 0;
  bool unheld_ = false;
};
