#include "Grisholt/JobMessages.h"

#include <ctime>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/PaperSize.h"
#include "common/Amount.h"
#include "common/Format.h"
#include "common/LogWriter.h"
#include "common/StringUtil.h"

static constexpr int32_t kDocumentColumns = 100;

static SYSTEMTIME UtcToLocal(const SYSTEMTIME& utc) {
  SYSTEMTIME out = LocalSystemTime(static_cast<time_t>(UnixSecondsOf(utc)));
  out.wMilliseconds = utc.wMilliseconds;
  return out;
}

std::u16string BuildProcessXml(const JobMessageFields& job) {
  const SYSTEMTIME submitted = UtcToLocal(job.Submitted);
  // In 64 bits: a product past 2^32 must reach the server whole, which refuses what it cannot
  // believe, and never wrap to a small count it would charge.
  int64_t total = static_cast<int64_t>(job.TotalPages) * job.Copies;
  if (total == 0) total = 1;
  const int32_t copies = job.Copies == 0 ? 1 : job.Copies;
  auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
  return Format(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process30><JobId>%d</JobId><PrinterName>%s</PrinterName>"
      u"<MachineName>%s</MachineName><UserName>%s</UserName><Document>%s</Document><NotifyName>%s</NotifyName>"
      u"<Datatype>%s</Datatype><PrintProcessor>%s</PrintProcessor><Parameters>%s</Parameters>"
      u"<DriverName>%s</DriverName><pStatus>%s</pStatus><Status>%d</Status><Priority>%d</Priority>"
      u"<Position>%d</Position><StartTime>%d</StartTime><UntilTime>%d</UntilTime><TotalPages>%d</TotalPages>"
      u"<Paper>%d</Paper><Size>%d</Size><PaperLength>%d</PaperLength><PaperWidth>%d</PaperWidth>"
      u"<Submitted>%04d-%02d-%02d %02d:%02d:%02d.%03d</Submitted><Time>%d</Time><PagesPrinted>%d</PagesPrinted>"
      u"<Color>%d</Color><Duplex>%d</Duplex><Copies>%d</Copies><Info><JobGUID>%s</JobGUID><Images></Images></Info>"
      u"<PrinterError>%d</PrinterError><PrinterErrorText>%s</PrinterErrorText></process30>",
      job.JobId, XmlEscape(job.PrinterName), XmlEscape(job.MachineName), XmlEscape(job.UserName),
      XmlEscape(ShortenText(job.Document, kDocumentColumns)), XmlEscape(job.NotifyName), XmlEscape(job.Datatype),
      XmlEscape(job.PrintProcessor), XmlEscape(job.Parameters), XmlEscape(job.DriverName), XmlEscape(job.pStatus),
      s(job.Status), s(job.Priority), s(job.Position), s(job.StartTime), s(job.UntilTime), total, job.Paper,
      s(job.Size), job.PaperLength, job.PaperWidth, submitted.wYear, submitted.wMonth, submitted.wDay,
      submitted.wHour, submitted.wMinute, submitted.wSecond, 0, s(job.Time), s(job.PagesPrinted), job.Color,
      job.Duplex, copies, job.JobGUID, job.PrinterError != 0 ? 1 : 0, XmlEscape(job.PrinterErrorText));
}

std::u16string BuildStatusJobXml(const JobMessageFields& job) {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?><job_status><JobGUID>" + job.JobGUID +
         u"</JobGUID></job_status>";
}

std::u16string BuildRefundJobXml(const std::u16string& jobGuid, int32_t entryId) {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?><refund_job30><JobGUID>" + XmlEscape(jobGuid) +
         u"</JobGUID><pid>" + IntToText(entryId) + u"</pid></refund_job30>";
}

std::u16string BuildJobLogLine(const JobMessageFields& job) {
  std::u16string printerError;
  if (job.PrinterError != 0) printerError = u"Printer Error - " + job.PrinterErrorText + u"\t";
  return Format(u"%s\t%s\t%s\t%u\t%s\t%u\t%u\t%s\t%s\t%s\t%s", job.PrinterName, job.UserName, job.MachineName,
                job.TotalPages, PaperSizeName(static_cast<int16_t>(job.Paper & 0xFFFF)), job.Size,
                static_cast<uint32_t>(job.Copies), job.Color == 2 ? u"Color" : u"Monochrome",
                job.Duplex == 1 ? u"Simlpex" : u"Duplex", ShortenText(job.Document, kDocumentColumns),
                printerError);
}

int CheckHostError(const std::u16string& answer) {
  std::u16string id, explain, details;
  if (!XmlGetAttribute(answer, u"error", u"id", id)) return 0;
  if (!XmlGetAttribute(answer, u"error", u"explain", explain)) return 0;
  XmlGetAttribute(answer, u"error", u"details", details);
  CLogWriter().WriteEventLine(u"Host Error\tCode: " + id + u"\t" + explain + u"\t" + details);
  return 1;
}
