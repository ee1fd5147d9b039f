#include "Grisholt/ConnectorSettings.h"

#include "Grisholt/ConnectorUtil.h"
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

void ApplyConnectorSettings(const CXmlDocument& doc, std::atomic<int32_t>& recalcEnable) {
  for (std::u16string_view name : kSettingsElements) {
    std::u16string text;
    if (!XmlGetElementText(doc, name, text)) continue;
    int32_t number = WideTextToInt(text);
    if (name == u"PrsMode" || name == u"RecalcEnable") number = number != 0 ? 1 : 0;
    if (name == u"RecalcEnable") recalcEnable.store(number);
    ConnectorSetDword(name, static_cast<uint32_t>(number));
  }
}
