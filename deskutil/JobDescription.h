// The job description document of a print job as the spooler describes it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The device-mode fields the document takes; a field the job's device mode does not set is
// absent.
struct JobDevMode {
  std::optional<int16_t> paperSize;    // code of PaperSizeName
  std::optional<int16_t> paperLength;  // tenths of a millimetre
  std::optional<int16_t> paperWidth;   // tenths of a millimetre
  std::optional<int16_t> color;        // 1 monochrome, 2 colour
  std::optional<int16_t> duplex;       // 1 simplex, 2 long edge, 3 short edge
  std::optional<int16_t> copies;
};

// The spooler's record of one job. A text the spooler does not hold is absent; it is written
// as an empty element.
struct SpoolJobRecord {
  uint32_t jobId = 0;
  std::optional<std::u16string> printerName;
  std::optional<std::u16string> machineName;
  std::optional<std::u16string> userName;
  std::optional<std::u16string> document;
  std::optional<std::u16string> notifyName;
  std::optional<std::u16string> datatype;
  std::optional<std::u16string> printProcessor;
  std::optional<std::u16string> parameters;
  std::optional<std::u16string> driverName;
  std::optional<JobDevMode> devMode;  // absent: the job has none
  std::optional<std::u16string> statusText;
  uint32_t status = 0;    // status bits
  uint32_t priority = 0;
  uint32_t position = 0;  // in the queue
  uint32_t startTime = 0;  // earliest time of day the job may print, minutes after midnight UTC
  uint32_t untilTime = 0;  // latest such time
  uint32_t totalPages = 0;
  uint32_t size = 0;  // bytes
  time_t submitted = 0;  // when the job was submitted
  uint32_t time = 0;     // milliseconds spent printing
  uint32_t pagesPrinted = 0;
};

// Writes the job's "process30" document into xml and gives its new identifier, a GUID in the
// dashed form, in guid (empty when none could be made; the document then carries it empty).
// Device-mode fields default to paper 1, length 0, width 0, colour 1, duplex 1, copies 1; the
// submission time is written in local time with ".000"; the document name is cut with
// ShortenText to 100; every text is XML-escaped. The text is not limited in length.
void BuildJobDescriptionXml(std::u16string& xml, const SpoolJobRecord& job, std::u16string& guid);
