#include "deskutil/JobDescription.h"

#include "common/DateTime.h"
#include "common/Format.h"
#include "common/Guid.h"
#include "common/StringUtil.h"

static std::u16string Escaped(const std::optional<std::u16string>& text) {
  return text ? XmlEscape(*text) : std::u16string();
}

void BuildJobDescriptionXml(std::u16string& xml, const SpoolJobRecord& job, std::u16string& guid) {
  guid = NewGuidTextDashed();

  int16_t paper = 1, paperLength = 0, paperWidth = 0, color = 1, duplex = 1, copies = 1;
  if (job.devMode) {
    const JobDevMode& dm = *job.devMode;
    paper = dm.paperSize.value_or(paper);
    paperLength = dm.paperLength.value_or(paperLength);
    paperWidth = dm.paperWidth.value_or(paperWidth);
    color = dm.color.value_or(color);
    duplex = dm.duplex.value_or(duplex);
    copies = dm.copies.value_or(copies);
  }

  std::u16string submitted;
  TimeToTextMs(job.submitted, submitted);

  std::u16string document = job.document ? XmlEscape(ShortenText(*job.document, 100)) : std::u16string();

  xml = Format(
      u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process30>"
      u"<Id>%s</Id><JobId>%i</JobId><PrinterName>%s</PrinterName><MachineName>%s</MachineName>"
      u"<UserName>%s</UserName><Document>%s</Document><NotifyName>%s</NotifyName><Datatype>%s</Datatype>"
      u"<PrintProcessor>%s</PrintProcessor><Parameters>%s</Parameters><DriverName>%s</DriverName>"
      u"<pStatus>%s</pStatus><Status>%i</Status><Priority>%i</Priority><Position>%i</Position>"
      u"<StartTime>%i</StartTime><UntilTime>%i</UntilTime><TotalPages>%i</TotalPages><Paper>%i</Paper>"
      u"<Size>%i</Size><PaperLength>%i</PaperLength><PaperWidth>%i</PaperWidth><Submitted>%s</Submitted>"
      u"<Time>%i</Time><PagesPrinted>%i</PagesPrinted><Color>%i</Color><Duplex>%i</Duplex><Copies>%i</Copies>"
      u"<Info><JobGUID>%s</JobGUID><Images></Images></Info></process30>",
      guid, job.jobId, Escaped(job.printerName), Escaped(job.machineName), Escaped(job.userName), document,
      Escaped(job.notifyName), Escaped(job.datatype), Escaped(job.printProcessor), Escaped(job.parameters),
      Escaped(job.driverName), Escaped(job.statusText), job.status, job.priority, job.position, job.startTime,
      job.untilTime, job.totalPages, paper, job.size, paperLength, paperWidth, submitted, job.time, job.pagesPrinted,
      color, duplex, copies, guid);
}
