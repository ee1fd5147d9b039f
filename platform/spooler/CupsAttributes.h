// How the CUPS scheduler's IPP attributes read as the spooler's job and printer records: paper
// codes from PWG media names, status bits from job and printer states and their reasons, and
// the other keywords of a job's settings.
#pragma once

#include "platform/spooler/JobInfo.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// IPP job and printer states, as the scheduler numbers them.
enum : int {
  kIppJobPending = 3,
  kIppJobHeld = 4,
  kIppJobProcessing = 5,
  kIppJobStopped = 6,
  kIppJobCanceled = 7,
  kIppJobAborted = 8,
  kIppJobCompleted = 9,
  kIppPrinterIdle = 3,
  kIppPrinterProcessing = 4,
  kIppPrinterStopped = 5,
};

// Sets the paper of devMode from a media keyword: a PWG self-describing name
// ("iso_a4_210x297mm", "na_letter_8.5x11in") or one of the older short names ("A4", "Letter").
// Known sizes get their paper code, others DMPAPER_USER; both get the width and length in
// tenths of a millimetre, with their dmFields bits. False (devMode untouched) for a name that
// tells no size.
bool MediaToDevmode(std::string_view media, DEVMODEW& devMode);

// JOB_STATUS_* bits of a job in that state with those job-state-reasons; for a job being
// printed, the printer's reasons add the paper-out, offline and error bits.
uint32_t JobStatusFromIpp(int jobState, const std::vector<std::string>& jobReasons,
                          const std::vector<std::string>& printerReasons);

// PRINTER_STATUS_* bits of a printer in that state with those printer-state-reasons (the
// "-report", "-warning" and "-error" suffixes are read; an "-error" reason also sets the error bit).
uint32_t PrinterStatusFromIpp(int printerState, const std::vector<std::string>& reasons);

// DMDUP_* of a sides keyword ("one-sided", "two-sided-long-edge", "two-sided-short-edge");
// 0 for any other.
int16_t DuplexFromSides(std::string_view sides);
// DMCOLOR_* of a print-color-mode keyword ("monochrome", "color", ...); 0 for any other.
int16_t ColorFromColorMode(std::string_view mode);
// The job's data type: "RAW" for raw data, "TEXT" for plain text, else the MIME type.
std::u16string DatatypeFromFormat(std::string_view mimeType);

// A CUPS queue name: printable, at most 127 bytes, without blanks, "/", "#", "?" and "\";
// any other name would change the request's URI rather than name a queue.
bool IsCupsQueueName(std::string_view name);
