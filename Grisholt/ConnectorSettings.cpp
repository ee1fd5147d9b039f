#include "Grisholt/ConnectorSettings.h"

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobMessages.h"
#include "Grisholt/ServerQuery.h"
#include "common/DebugTrace.h"
#include "common/TextNumber.h"

static uint32_t ReadInRange(std::u16string_view name, uint32_t def, uint32_t low, uint32_t high, uint32_t otherwise) {
  uint32_t value = def;
  ConnectorGetDword(name, value, def);
  return value >= low && value <= high ? value : otherwise;
}

uint32_t ReadPrsWaitSeconds() { return ReadInRange(u"PrsWaitSeconds", 180, 1, 1000, 180); }
uint32_t ReadPrsPrintIfEndTime() { return ReadInRange(u"PrsPrintIfEndTime", 2, 0, 2, 2); }
uint32_t ReadPrsQueryPause() { return ReadInRange(u"PrsQueryPause", 5, 0, 60, 10); }

int32_t ReadRecalcEnable() {
  uint32_t value = 1;
  ConnectorGetDword(u"RecalcEnable", value, 1);
  return value == 1 ? 1 : 0;
}

uint32_t ReadConnectorHostNotAvail() {
  uint32_t value = 1;
  ConnectorGetDword(u"ConnectorHostNotAvail", value, 1);
  return value;
}

// Writes each present value that `keep` accepts; the others go to refused.
static void ApplySettings(const CXmlDocument& doc, std::atomic<int32_t>& recalcEnable, bool checkRanges,
                          std::vector<std::u16string>* refused) {
  for (std::u16string_view name : kSettingsElements) {
    std::u16string text;
    if (!XmlGetElementText(doc, name, text)) continue;
    int32_t number = WideTextToInt(text);
    if (checkRanges && !ConnectorSettingInRange(name, number)) {
      if (refused) refused->emplace_back(name);
      continue;
    }
    if (name == u"PrsMode" || name == u"RecalcEnable") number = number != 0 ? 1 : 0;
    if (name == u"RecalcEnable") recalcEnable.store(number);
    ConnectorSetDword(name, static_cast<uint32_t>(number));
  }
}

void ApplyConnectorSettings(const CXmlDocument& doc, std::atomic<int32_t>& recalcEnable) {
  ApplySettings(doc, recalcEnable, false, nullptr);
}

bool ConnectorSettingInRange(std::u16string_view name, int32_t value) {
  if (name == u"PrsWaitSeconds") return value >= 1 && value <= 1000;
  if (name == u"PrsPrintIfEndTime") return value >= 0 && value <= 2;
  if (name == u"PrsQueryPause") return value >= 0 && value <= 60;
  if (name == u"AutoUpdate") return value == 0 || value == 1;
  if (name == u"DefWhenCheckUpdate") return value >= 0;
  return true;
}

void ApplyPushedSettings(const CXmlDocument& doc, std::atomic<int32_t>& recalcEnable,
                         std::vector<std::u16string>& refused) {
  ApplySettings(doc, recalcEnable, true, &refused);
}

int UpdateSettingsFromTheServer(std::atomic<int32_t>& recalcEnable) {
  const std::string credentials = ConnectorCredentials();
  std::u16string printServer;
  ConnectorGetString(u"ConnectorPrintServer", printServer, u"");
  WriteDebugTraceShort(u"Ask server settings ... ", printServer);

  std::u16string reply = QueryServer(kConnectorSettingsRequest, credentials, "connectorsettings");
  const size_t declaration = reply.find(u"<?xml version");
  if (declaration != std::u16string::npos) reply.erase(0, declaration);
  // An error answer (the server's, or ours for a server out of reach) is no settings document,
  // whatever ConnectorHostNotAvail says: the pull counts as failed and is made again.
  if (CheckHostError(reply)) return 0;
  // The server's answer is a connectorsettings document without a result element; it is the
  // server's word whatever ConnectorHostNotAvail says, as is a result of "ok".
  CXmlDocument doc;
  if (!doc.ParseText(reply) || !doc.IsDocumentValid()) return 0;
  std::u16string text;
  const bool answered = XmlGetElementText(doc, u"connectorsettings", text) ||
                        (XmlGetElementText(doc, u"result", text) && text == u"ok");
  if (!answered) return 0;
  ApplyConnectorSettings(doc, recalcEnable);
  return 1;
}
