// The stretches of a job's road that live in JobRoadSteps.cpp: the count of the job's documents
// and the look for documents gone since, the connector's own reprints (redirect, watermark or
// grey) and the page images, which the job thread (JobThread.cpp) calls, and the reprint of an
// archived job, which the command endpoint calls (CommandHandlers.cpp).
#pragma once

#include <cstdint>
#include <string>

class CJobInfo;

// With RecalcEnable on: gives a job the connector itself reprinted back its user, then counts
// pages, paper and colour, each document as the queue's filters print it (DocumentFilters.h),
// by the conversion service; a document the scheduler no longer has while it lists the job is
// not printed and not counted (job.DocumentsGone). With the service not running the job waits
// for it held: on a gated queue its count fails and the job is released again once the service
// runs. A count the scheduler cut short (restarted, reloaded) is made again.
// Called without the record lock: the count takes it only for its short updates, so the queue
// watcher is never kept waiting for a conversion. A count that cannot be made sets
// job.RecountFailed (with an event line, unless the job left or a stop came).
void RecountJobFromSpool(CJobInfo& job);

// How many of the job's documents the scheduler no longer has while its queue still lists it:
// removed by hand from its spool (CUPS has no request to remove one), they are not printed.
uint32_t DocumentsGoneFrom(CJobInfo& job);

// A job the connector printed itself and that came back through the watcher (a redirect, a
// reprint of an archived job) gets the user it was printed for, whatever RecalcEnable says, so
// that the server charges that user. Called once the job's fields are read.
void RestoreReprintedUser(CJobInfo& job);

// Prints the data of an archived job again as a raw job named document, for the user the
// server logged it under (its print-log name, "\\COMPUTER\user"): the job that comes back
// gets that user. 1 when every byte went out and the job was closed; else 0 with the errno
// value of the failure in error, the job begun cancelled (PrintRawJob).
int ReprintForUser(const std::u16string& printer, const std::u16string& document, const std::string& data,
                   const std::u16string& user, int& error);

// The redirect instruction: true when the job was printed on the other printer and the held
// job deleted (the thread then ends).
bool RedirectJob(CJobInfo& job);

// The watermark or grey instruction: true when the transformed copy was printed and the held
// job deleted (the thread then ends).
bool TransformJob(CJobInfo& job);

// The page images with their colour coverage, made from the documents the job's count kept
// (job.Counted), else from the "CNV" copy of the spool data, and sent with process_image.
void SendPageImages(CJobInfo& job, const std::u16string& spoolCopy);
