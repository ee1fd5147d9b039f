// The job's input at the door. The scheduler feeds one backend every document's filter output
// through one pipe and keeps both of its ends itself: a door that stopped reading while a filter
// still writes would leave that filter blocked for good. So the door reads on, into a spool
// aside while it waits, and drops what comes once the job is stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Writes all of it to out: false when out took no more (or a stop came meanwhile).
bool WriteAllOut(int out, const char* data, size_t size);

// The input read aside while the job waits, in an unnamed file in CUPS's TMPDIR, while that
// file system keeps its reserve free (past it the filters are merely slowed).
class SpoolAside {
 public:
  SpoolAside() = default;
  SpoolAside(const SpoolAside&) = delete;
  SpoolAside& operator=(const SpoolAside&) = delete;
  ~SpoolAside();
  bool Ended() const { return ended_; }
  // The job's document comes as a file, not through the input.
  void NoInput() { ended_ = true; }
  // Whether more input may be taken now (false once the file system's reserve is reached).
  bool Open() const { return !ended_ && pending_.empty(); }
  // Takes what the input has now (one read after poll said so).
  void Take();
  // Writes what was read and not yet kept, as far as the reserve allows.
  void Flush();
  // Copies what was kept to out: false when out took no more.
  bool CopyTo(int out);
  // Nothing of the input was taken aside.
  bool Empty() const { return written_ == 0 && pending_.empty(); }

 private:
  bool Create();
  bool RoomLeft() const;

  int fd_ = -1;
  uint64_t written_ = 0;
  uint64_t checkedAt_ = UINT64_MAX;  // the 4 MiB step of the last look at the free space
  std::string pending_;              // read, not yet in the file
  bool ended_ = false;
};

// Whether the job comes to the device empty (its filters made nothing): the document file
// CUPS handed (file, else null) is empty, or the input ends with nothing taken aside and nothing
// in the pipe. Waits for the input's first byte, which stays in the pipe for the device's
// backend, or for its end. False when it cannot tell (the input is no pipe, a stop came).
bool InputEndsEmpty(const SpoolAside& aside, const char* file);

// Reads and drops the input until its end; stopping: also once no filter may write any more
// (the scheduler, which stopped the job, starts no further document and never closes its end).
void DrainInput(bool stopping);
// Reads and drops what the input has now: false at its end.
bool DropAvailableInput();
