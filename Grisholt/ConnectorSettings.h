// The connector's settings: the readers of the values it uses on the job road, each with its
// default and range, and the applying of a settings document from the server (the pull
// "connectorsettings" and the push "/updateconnectorsettings").
//
// Values live in the registry (connector key, then product key; ConnectorUtil.h) and are read
// at each use; only RecalcEnable also has an in-memory copy in the service object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlDocument.h"

// PrsWaitSeconds: 1 to 1000, else 180 (default 180).
uint32_t ReadPrsWaitSeconds();
// PrsPrintIfEndTime: 0 to 2, else 2 (default 2).
uint32_t ReadPrsPrintIfEndTime();
// PrsQueryPause: 0 to 60, else 10 (default 5).
uint32_t ReadPrsQueryPause();
// RecalcEnable: 1 only when the value is exactly 1 (default 1).
int32_t ReadRecalcEnable();
// ConnectorHostNotAvail (default 1).
uint32_t ReadConnectorHostNotAvail();

// The seven values a settings document carries, in the order they are applied.
inline constexpr const char16_t* kSettingsElements[] = {u"PrsMode",        u"PrsWaitSeconds", u"PrsPrintIfEndTime",
                                                         u"PrsQueryPause",  u"RecalcEnable",   u"AutoUpdate",
                                                         u"DefWhenCheckUpdate"};

// Applies a valid settings document: for each of the seven values whose element is present
// (the first in document order), its text read as atoi does (PrsMode and RecalcEnable as 0 or
// 1) is written to the registry, RecalcEnable also into recalcEnable. Absent values stay as
// they are; no range is checked here (the readers check at use). The copy of RecalcEnable into
// the watchers is the service object's.
void ApplyConnectorSettings(const CXmlDocument& doc, std::atomic<int32_t>& recalcEnable);

// Whether a value of a settings document lies in the range its reader accepts: PrsWaitSeconds
// 1 to 1000, PrsPrintIfEndTime 0 to 2, PrsQueryPause 0 to 60, AutoUpdate 0 or 1,
// DefWhenCheckUpdate not negative; PrsMode and RecalcEnable take any number (read as 0 or 1).
bool ConnectorSettingInRange(std::u16string_view name, int32_t value);
// As ApplyConnectorSettings for a document pushed to the connector, except that a value outside
// its range is not written; the names of those left out are added to refused.
void ApplyPushedSettings(const CXmlDocument& doc, std::atomic<int32_t>& recalcEnable,
                         std::vector<std::u16string>& refused);

// The settings pull: posts the empty connectorsettings document, writes a server error answer
// to the event log, and applies the reply when it is the server's answer (a valid document
// with a connectorsettings element, or with a result element "ok"), whatever
// ConnectorHostNotAvail says. 1 when a document was applied; 0 otherwise, so that the caller
// pulls again later.
int UpdateSettingsFromTheServer(std::atomic<int32_t>& recalcEnable);

// The document the pull sends.
inline constexpr char16_t kConnectorSettingsRequest[] =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<connectorsettings></connectorsettings>";
