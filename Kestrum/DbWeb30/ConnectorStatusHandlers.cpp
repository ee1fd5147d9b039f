// What connectors ask besides their job messages: the state of a held job, the report of
// their printers' states, and the settings kept for all connectors.
#include "Kestrum/DbWeb30/ConnectorDocument.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "common/Amount.h"
#include "common/GlobalMutexLock.h"
#include "common/TextNumber.h"
#include "xml/XmlDocument.h"
#include "xml/XmlFind.h"

namespace {

const char16_t* StatusWord(int32_t status) {
  switch (status) {
    case 0: return u"cancel";
    case 1: return u"ok";
    case 2: return u"cancel_paused";
    case 3: return u"ok_paused";
    default: return u"unknown";
  }
}

std::u16string OneOrZero(int32_t value) { return value == 1 ? u"1" : u"0"; }

}  // namespace

std::u16string CDbWeb30::StatusJob(const ApiParamMap& params) {
  std::u16string word = u"unknown";
  CXmlDocument doc;
  DecodeConnectorDocument(params, u"status_job30", doc);
  std::u16string guid;
  if (FindElementText(doc, u"JobGUID", guid) && !guid.empty()) {
    const int32_t entryId = DbEngine.QuickGetPrintID4JobGuid(guid, 1);
    EntryRecord entry;
    if (entryId > 0 && DbEngine.QuickGetEntry(entryId, entry)) {
      // A connector learns only about the jobs of its own print server.
      bool allowed = true;
      if (WideTextToInt(ApiParam(params, u"access_type")) == kAccessConnector) {
        auto printers = PrinterCache.Get();
        auto printer = printers->find(static_cast<uint32_t>(entry.PrinterID));
        allowed = printer != printers->end() &&
                  printer->second.ComputerID == WideTextToInt(ApiParam(params, u"id"));
      }
      if (allowed) word = StatusWord(entry.Status);
    }
  }
  return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status_job><result>" + word +
         u"</result></status_job></velmo30>\r\n";
}

std::u16string CDbWeb30::Status(const ApiParamMap& params) {
  CXmlDocument doc;
  DecodeConnectorDocument(params, u"status30", doc);
  bool wellFormed = doc.IsDocumentValid();
  if (wellFormed) {
    doc.ResetPosition();
    if (doc.FindNextElement(u"status30") && doc.EnterElement() && doc.FindNextElement(u"printers") &&
        doc.EnterElement()) {
      while (doc.FindNextElement(u"printer")) {
        if (!doc.EnterElement()) continue;
        std::u16string name;
        int32_t status = 0;
        int32_t jobStatus = 0;
        while (doc.FindNextElement()) {
          const std::u16string element = doc.GetName();
          if (element == u"name")
            name = doc.GetText();
          else if (element == u"status")
            status = WideTextToInt(doc.GetText());
          else if (element == u"jstatus")
            jobStatus = WideTextToInt(doc.GetText());
        }
        const int32_t serverId = WideTextToInt(ApiParam(params, u"id"));
        {
          CGlobalMutexLock lock(u"UpdateNetworkPrintersStatus");
          auto printers = PrinterCache.Get();
          for (const auto& [printerId, printer] : *printers) {
            if (printer.ComputerID != serverId || printer.Name != name) continue;
            DbEngine.ChangePrinterStatus(printerId, 0, status, jobStatus);
            const time_t now = Now();
            PrinterCache.Update([&, id = printerId](PrinterMap& map) {
              auto it = map.find(id);
              if (it == map.end()) return;
              it->second.Status = status;
              it->second.StatusJob = jobStatus;
              it->second.StatusLast = now;
            });
            break;
          }
        }
        doc.LeaveElement();
      }
    }
  }
  return std::u16string(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status30><result>") +
         (wellFormed ? u"ok" : u"error") + u"</result></status30></velmo30>\r\n";
}

std::u16string CDbWeb30::ConnectorSettings() {
  auto s = Settings();
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<connectorsettings><DefWhenCheckUpdate>" +
         IntToText(s->DefWhenCheckUpdate) + u"</DefWhenCheckUpdate><AutoUpdate>" + OneOrZero(s->AutoUpdate) +
         u"</AutoUpdate>\r\n<PrsMode>" + OneOrZero(s->PrsMode) + u"</PrsMode><PrsWaitSeconds>" +
         IntToText(s->PrsWaitSeconds) + u"</PrsWaitSeconds><PrsPrintIfEndTime>" + IntToText(s->PrsPrintIfEndTime) +
         u"</PrsPrintIfEndTime><PrsQueryPause>" + IntToText(s->PrsQueryPause) + u"</PrsQueryPause>\r\n<RecalcEnable>" +
         OneOrZero(s->RecalcEnable) + u"</RecalcEnable>\r\n</connectorsettings>\r\n";
}
