// A print job as the spooler describes it: the job record and its device mode, as the
// connector reports them with a job and the server's job pipeline reads them. Only the fields
// the server uses are here; the numbers (field bits, colour and duplex values, paper sizes)
// are those the spooler and the connector use, so they keep their meaning on the wire.
#pragma once

#include "platform/time/SystemTime.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// dmFields: which of the device mode's values the driver filled in.
inline constexpr uint32_t DM_PAPERSIZE = 0x00000002;
inline constexpr uint32_t DM_PAPERLENGTH = 0x00000004;
inline constexpr uint32_t DM_PAPERWIDTH = 0x00000008;
inline constexpr uint32_t DM_COPIES = 0x00000100;
inline constexpr uint32_t DM_COLOR = 0x00000800;
inline constexpr uint32_t DM_DUPLEX = 0x00001000;

// dmColor.
inline constexpr int16_t DMCOLOR_MONOCHROME = 1;
inline constexpr int16_t DMCOLOR_COLOR = 2;

// dmDuplex.
inline constexpr int16_t DMDUP_SIMPLEX = 1;
inline constexpr int16_t DMDUP_VERTICAL = 2;
inline constexpr int16_t DMDUP_HORIZONTAL = 3;

// dmPaperSize: a few of the paper numbers (the paper types' PaperID).
inline constexpr int16_t DMPAPER_LETTER = 1;
inline constexpr int16_t DMPAPER_LEGAL = 5;
inline constexpr int16_t DMPAPER_A3 = 8;
inline constexpr int16_t DMPAPER_A4 = 9;
inline constexpr int16_t DMPAPER_A5 = 11;
// Numbers from here on are the driver's own forms.
inline constexpr int16_t DMPAPER_USER = 256;

// The job's device mode: paper, copies, colour and duplex.
struct DEVMODEW {
  uint32_t dmFields = 0;      // DM_* bits
  int16_t dmPaperSize = 0;    // DMPAPER_* number
  int16_t dmPaperLength = 0;  // tenths of a millimetre
  int16_t dmPaperWidth = 0;   // tenths of a millimetre
  int32_t dmCopies = 1;       // 32-bit, as the print log's column holds it
  int16_t dmColor = DMCOLOR_MONOCHROME;
  int16_t dmDuplex = DMDUP_SIMPLEX;
};

// The job record. pDevMode points to a device mode the caller owns; it may be changed by the
// pipeline (a black-and-white printer makes the job monochrome). The spooler layer fills every
// field; the server's pipeline reads the first group only.
struct JOB_INFO_2W {
  uint32_t JobId = 0;
  std::u16string pPrinterName;
  std::u16string pMachineName;  // the submitting computer, as "\\NAME" or "\\a.b.c.d"
  std::u16string pUserName;
  std::u16string pDocument;
  std::u16string pDatatype;
  DEVMODEW* pDevMode = nullptr;
  uint32_t TotalPages = 0;
  uint32_t PagesPrinted = 0;
  uint32_t Size = 0;       // bytes of spool data
  SYSTEMTIME Submitted{};  // local time in the server's pipeline; UTC as the spooler gives it

  // The rest of the spooler's job record, which the connector keeps.
  std::u16string pNotifyName;
  std::u16string pPrintProcessor;
  std::u16string pParameters;
  std::u16string pDriverName;
  std::u16string pStatus;  // the spooler's status text
  uint32_t Status = 0;     // JOB_STATUS_* bits (PrinterStatusBits.h)
  uint32_t Priority = 0;
  uint32_t Position = 0;   // 1 for the first job of the queue
  uint32_t StartTime = 0;  // minutes after midnight UTC; 0 and 0: any time
  uint32_t UntilTime = 0;
  uint32_t Time = 0;       // milliseconds spent printing so far
  // The spooler's lasting identity of the job ("urn:uuid:..." on CUPS); "" when it has none.
  std::u16string pJobUuid;
  // When the job may print as its submitter asked ("no-hold", "indefinite", "23:59",
  // "evening"...); "" when the spooler has no such setting.
  std::u16string pHoldUntil;
  uint32_t Documents = 0;  // documents of the job, as the spooler counts them (banners included)
  // The pages of each document the submitter asked for ("page-ranges"), first to last, 1-based;
  // empty: all of them.
  std::vector<std::pair<int32_t, int32_t>> PageRanges;
  // The job's options as its filters are given them ("name=value" lines in name order: page
  // ranges, number-up, page-set, media, the driver's own options...); empty where the spooler
  // listed the job without them.
  std::string PrintOptions;
};
