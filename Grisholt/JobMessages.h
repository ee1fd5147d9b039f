// The connector's messages about one print job: the <process30> job document (sent with
// preprocess and process), the <job_status> document (status_job), the <refund_job30> document
// (refund_job), the fields of the job's print-log line, and the recognition of the server's
// error answer.
//
// The builders work on a snapshot of the job record's fields; the record takes its own lock
// while it fills one, so a document never mixes two moments of the job.
#pragma once

#include <cstdint>
#include <string>

#include "common/DateTime.h"

// The fields of a job that its messages carry, as the job record holds them. UserName is the
// user as the messages name it, already qualified with its domain or computer.
struct JobMessageFields {
  std::u16string JobGUID;
  int32_t JobId = 0;
  std::u16string PrinterName;
  std::u16string MachineName;
  std::u16string UserName;
  std::u16string Document;
  std::u16string NotifyName;
  std::u16string Datatype;
  std::u16string PrintProcessor;
  std::u16string Parameters;
  std::u16string DriverName;
  std::u16string pStatus;
  uint32_t Status = 0;
  uint32_t Priority = 0;
  uint32_t Position = 0;
  uint32_t StartTime = 0;
  uint32_t UntilTime = 0;
  uint32_t TotalPages = 1;  // one copy
  int32_t Paper = 1;
  int32_t PaperLength = 0;
  int32_t PaperWidth = 0;
  uint32_t Size = 0;
  SYSTEMTIME Submitted = {};  // UTC
  uint32_t Time = 0;
  uint32_t PagesPrinted = 0;
  int32_t Color = 1;   // 1 monochrome, 2 colour
  int32_t Duplex = 1;  // 1 one-sided, 2 and 3 two-sided
  int32_t Copies = 1;
  int32_t PrinterError = 0;
  std::u16string PrinterErrorText;
};

// The <process30> document, one line: every text XML-escaped (the GUID as it stands), the
// document name shortened to 100 characters, TotalPages times Copies in 64 bits (1 for 0), Copies (1 for
// 0), Submitted in local time with ".000".
std::u16string BuildProcessXml(const JobMessageFields& job);

// <?xml version ="1.0" encoding="utf-8"?><job_status><JobGUID>GUID</JobGUID></job_status>
std::u16string BuildStatusJobXml(const JobMessageFields& job);

// <?xml version ="1.0" encoding="utf-8"?><refund_job30><JobGUID>GUID</JobGUID><pid>ENTRY</pid></refund_job30>
// (the GUID XML-escaped): the give-back of the charge of the server's entry ENTRY of the job.
std::u16string BuildRefundJobXml(const std::u16string& jobGuid, int32_t entryId);

// Fields 1 to 11 of the print-log line, tab-separated and not escaped: printer, user, machine,
// pages of one copy, paper name, size, copies, "Color" or "Monochrome", "Simlpex" or "Duplex",
// the shortened document, and "" or "Printer Error - <text>\t".
std::u16string BuildJobLogLine(const JobMessageFields& job);

// 1 when the answer's first "error" element has a non-empty id and explain, after writing the
// event-log line "Host Error\tCode: <id>\t<explain>\t<details>"; else 0 and nothing written.
int CheckHostError(const std::u16string& answer);
