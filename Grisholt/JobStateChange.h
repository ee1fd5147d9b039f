// Every change the connector makes to a job's state in CUPS goes through here: a hold, a
// release, a cancel, and the raw jobs it prints itself (a reprint, a redirect, a transformed
// copy), cancelled here when they could not be written whole. A hold the connector makes on a
// queue behind the gate is its own hold: it is marked in the released-job store before it is
// asked for (a hold seen without its mark is taken for its submitter's), and the mark goes once
// the job is released or cancelled, or with a hold the scheduler did not take. The callers
// decide when and how often to ask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class SpoolerPrinter;

// The job a change is for: uuid ("urn:uuid:...") and queue name the connector's own hold; empty
// for a job whose holds are not marked (a queue that holds every job itself).
struct JobOnQueue {
  SpoolerPrinter& printer;
  uint32_t jobId = 0;
  std::string uuid;
  std::string queue;
};

// Holds the job; marked as the connector's own when uuid and queue are given. 0, or the
// scheduler's error (EINVAL: the queue has no such job).
int HoldJob(const JobOnQueue& job);
// Releases the job (holdUntil: the submitter's own hold time to keep; empty: none), and forgets
// a mark of the connector's hold.
int ReleaseJob(const JobOnQueue& job, const std::u16string& holdUntil = {});
// Cancels the job, and forgets a mark of the connector's hold.
int CancelJob(const JobOnQueue& job);

// Prints data as a raw job named document on the printer: 0 when every byte went out and the
// job was closed; else the error (ENOENT: no such printer), the job begun, if any, cancelled, so
// that nothing half-written prints. jobId names the job begun (0: none).
int PrintRawJob(const std::u16string& printer, const std::u16string& document, std::string_view data,
                uint32_t& jobId);
