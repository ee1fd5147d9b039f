// Creating and removing printers by name, and the name pickers of the console: spooler
// printers ("/queryprintersnames_forcreate", "/createprinters", "/queryprintersnames_forremove",
// "/removeprinters") and network printers ("/querynetworkprintersnames_forcreate",
// "/createnetworkprinters").
#include "Kestrum/DbEngine30/NewObjectRows.h"
#include "Kestrum/DbEngine30/WindowsGroups.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "common/StringUtil.h"
#include "deskutil/PrinterQueueSource.h"

#include <algorithm>
#include <set>

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
// Probes of the console's printer discovery running at once.
constexpr size_t kApiDiscoveryProbes = 36;
// How long a picker request waits for a scan that is under way.
constexpr std::chrono::milliseconds kApiDiscoveryWait{500};

// A found name inside a CDATA section; a "]]>" in it is split over two sections.
std::u16string CDataText(const std::u16string& text) {
  std::u16string body = XmlCellText(text);
  body = XmlUnescape(body);
  ReplaceAll(body, u"]]>", u"]]]]><![CDATA[>");
  return u"<![CDATA[" + body + u"]]>";
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// The entries of a name list: pieces between ";", trimmed, empty ones dropped. A text without
// ";" holds no entry.
std::vector<std::u16string> NameListEntries(const std::u16string& text) {
  std::vector<std::u16string> pieces;
  SplitText(text, u";", pieces, false);
  std::vector<std::u16string> entries;
  for (const std::u16string& piece : pieces) {
    std::u16string entry = TrimWhitespace(piece);
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

// The candidates no printer is named after (names compared as accounts are), each once,
// sorted: what the console offers to create.
std::vector<std::u16string> NamesNotYetPrinters(const CDbWeb30::PrinterMap& printers,
                                                const std::vector<std::u16string>& candidates) {
  std::vector<std::u16string> known;
  for (const auto& [id, printer] : printers) known.push_back(LowerAscii(printer.Name));
  std::set<std::u16string> seen;
  std::vector<std::u16string> names;
  for (const std::u16string& name : candidates) {
    if (!seen.insert(name).second) continue;
    const std::u16string lower = LowerAscii(name);
    if (std::any_of(known.begin(), known.end(), [&](const std::u16string& k) { return SameAccountName(lower, k); }))
      continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a change of printers made stale. printServers: a printer on a computer that served none
// before makes it a print server.
CacheReloadFlags PrinterReloads(bool printServers) {
  CacheReloadFlags flags;
  flags.ReloadAccessServers = 1;
  flags.ReloadQuotas = 1;
  flags.ReloadRestrictions = 1;
  flags.ReloadPrinters = 1;
  flags.ReloadPrintServers = printServers ? 1 : 0;
  return flags;
}

}  // namespace

uint32_t CDbWeb30::CreatePrintServerComputer(const std::u16string& name, const std::u16string& groupAccount) {
  uint32_t group = 0, quota = 0, restriction = 0;
  if (!AddNewObjectRows(DbEngine, 3, groupAccount, group, quota, restriction)) return 0;
  const uint32_t id = DbEngine.AddNewComputer(static_cast<int32_t>(group), static_cast<int32_t>(quota),
                                              static_cast<int32_t>(restriction), name, 1);
  CacheReloadFlags flags;
  flags.ReloadAccessServers = 1;
  flags.ReloadQuotas = 1;
  flags.ReloadRestrictions = 1;
  flags.ReloadComputers = 1;
  flags.ReloadPrintServers = 1;
  ReloadChanged(flags);
  return id;
}

std::u16string CDbWeb30::CreatePrinters(const ApiParamMap& params) {
  const CDbEngine::AddedEventCaller caller(CallerSuffix(params));
  const auto settings = Settings();
  const std::u16string exists = u" " + Translate(u"already_exist", u"already exist.", true);
  uint32_t lastId = 0;
  std::u16string info;
  // A look-up that failed ends the list: the object may well be there, so nothing more is made.
  bool failed = false, attempted = false;
  for (const std::u16string& entry : NameListEntries(ApiParam(params, u"printers"))) {
    using Lookup = CDbEngine::Lookup;
    int32_t server = -1;
    std::u16string name = entry;
    ReplaceAll(name, u"\\\\", u"");
    const size_t slashes = static_cast<size_t>(std::count(name.begin(), name.end(), u'\\'));
    if (slashes == 1) {
      const size_t at = name.find(u'\\');
      // A server part or a printer name left empty names no printer.
      if (at == 0 || at + 1 == name.size()) continue;
      const std::u16string computer = UpperAscii(name.substr(0, at));
      name = name.substr(at + 1);
      UserComputerRecord record;
      uint32_t id = 0;
      const Lookup host = DbEngine.FindComputerByName(computer, record, id);
      if (host == Lookup::kFailed) {
        failed = true;
        break;
      }
      if (host == Lookup::kFound) {
        server = static_cast<int32_t>(id);
      } else {
        attempted = true;
        server = static_cast<int32_t>(CreatePrintServerComputer(computer, computer));
        // Never a printer of no print server for one that could not be made.
        if (server == 0) {
          failed = true;
          break;
        }
      }
    }
    PrinterRecord existing;
    uint32_t existingId = 0;
    const Lookup known = DbEngine.FindPrinterByName(name, existing, existingId, server);
    if (known == Lookup::kFailed) {
      failed = true;
      break;
    }
    if (known == Lookup::kFound) {
      info += entry + exists;
      continue;
    }
    if (server == -1) {
      UserComputerRecord record;
      uint32_t id = 0;
      const std::u16string unc = GetLocalComputerUncName();
      Lookup local = DbEngine.FindComputerByName(unc, record, id);
      if (local == Lookup::kMissing) local = DbEngine.FindComputerByName(GetLocalComputerName(), record, id);
      if (local == Lookup::kFailed) {
        failed = true;
        break;
      }
      if (local == Lookup::kFound) {
        server = static_cast<int32_t>(id);
      } else {
        attempted = true;
        server = static_cast<int32_t>(CreatePrintServerComputer(unc, unc + u"$"));
        if (server == 0) {
          failed = true;
          break;
        }
      }
    }
    attempted = true;
    uint32_t group = 0, quota = 0, restriction = 0;
    if (!AddNewObjectRows(DbEngine, 4, name, group, quota, restriction)) {
      failed = true;
      break;
    }
    const ServerSettings& s = *settings;
    lastId = DbEngine.AddNewPrinter(group, static_cast<uint32_t>(server), quota, restriction, name, 1,
                                    s.DefPrinterMonitored, 0, entry, s.DefPaperCostType, s.DefPaperCostSheetGrayCost,
                                    s.DefPaperCostSheetColorCost, s.DefPaperCostSheetDuplexDiscount,
                                    s.DefPaperCostSquareGrayCost, s.DefPaperCostSquareColorCost,
                                    s.DefPaperCostSquareDuplexDiscount, s.DefPaperCostLengthGrayCost,
                                    s.DefPaperCostLengthColorCost, s.DefPaperCostLengthDuplexDiscount, 0, 0, 0, 1);
  }
  std::u16string reply(kDeclaration);
  reply += u"<velmo30><results id = \"" + IntToText(static_cast<int32_t>(lastId)) + u"\" info = \"" +
           XmlCellText(info) + u"\"/></velmo30>";
  return ChangedReply(failed, attempted, PrinterReloads(true), reply);
}

bool CDbWeb30::RemovePrinterLogged(int32_t id, const std::u16string& fullName) {
  if (id <= 0 || !DbEngine.RemovePrinter(static_cast<uint32_t>(id))) return false;
  DbEngine.AppendToEvent(u"4", Translate(u"Printer removed", u"Printer removed", true) + u" " + fullName);
  return true;
}

std::u16string CDbWeb30::RemovePrinters(const ApiParamMap& params) {
  const ListCaches view = ListView();
  bool failed = false, attempted = false;
  for (const std::u16string& entry : NameListEntries(ApiParam(params, u"printers"))) {
    // Removed printers are passed over: a printer re-created under a removed one's name must
    // be the one found.
    int32_t found = 0;
    for (const auto& [id, printer] : *view.Printers) {
      if (printer.Removed == 0 && view.GetPrinterFullName(static_cast<int32_t>(id)) == entry) {
        found = static_cast<int32_t>(id);
        break;
      }
    }
    if (found == 0) {
      PrinterRecord record;
      uint32_t id = 0;
      const CDbEngine::Lookup stored = DbEngine.FindPrinterByName(entry, record, id, -1);
      if (stored == CDbEngine::Lookup::kFailed) {
        failed = true;
        break;
      }
      if (stored == CDbEngine::Lookup::kMissing) continue;
      found = static_cast<int32_t>(id);
    }
    attempted = true;
    RemovePrinterLogged(found, view.GetPrinterFullName(found));
  }
  return ChangedReply(failed, attempted, PrinterReloads(false),
                      std::u16string(kDeclaration) + u"<velmo30><results id = \"\" info = \"\"/></velmo30>");
}

std::u16string CDbWeb30::QueryPrintersNamesForCreate(const ApiParamMap&) {
  std::vector<std::u16string> spooler;
  if (!LocalPrinterNames(spooler) || spooler.empty()) {
    return std::u16string(kDeclaration) + u"<velmo30>\r\n<printers>\r\n</printers>\r\n</velmo30>";
  }
  const std::vector<std::u16string> names = NamesNotYetPrinters(*PrinterCache.Get(), spooler);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n\t<printers>\r\n";
  for (const std::u16string& name : names) reply += u"\t\t<printer>" + XmlCellText(name) + u"</printer>\r\n";
  reply += u"\t</printers>\r\n</velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryPrintersNamesForRemove(const ApiParamMap&) {
  const ListCaches view = ListView();
  std::vector<std::pair<std::u16string, int32_t>> rows;  // full name, first id of that name
  for (const auto& [id, printer] : *view.Printers) {
    if (printer.Removed != 0) continue;
    rows.emplace_back(view.GetPrinterFullName(static_cast<int32_t>(id)), static_cast<int32_t>(id));
  }
  // Stable on equal names, so each name shows the lowest id, as a walk in id order finds it.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n\t<printers>\r\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const int32_t id = (i > 0 && rows[i].first == rows[i - 1].first) ? rows[i - 1].second : rows[i].second;
    rows[i].second = id;
    reply += u"\t\t<printer id=\"" + IntToText(id) + u"\" server_id=\"" + IntToText(view.GetPrinterServerId(id)) +
             u"\">" + XmlCellText(rows[i].first) + u"</printer>\r\n";
  }
  reply += u"\t</printers>\r\n</velmo30>";
  return reply;
}

bool CDbWeb30::LocalPrinterNames(std::vector<std::u16string>& names) {
  LocalPrinterEnum source;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    source = localPrinters_;
  }
  if (source) return source(names);
  return CurrentPrinterQueueSource().PrinterNames(names);
}

void CDbWeb30::SetLocalPrinterEnum(LocalPrinterEnum source) {
  std::lock_guard<std::mutex> lock(clockMutex_);
  localPrinters_ = std::move(source);
}

std::u16string CDbWeb30::QueryNetworkPrintersNamesForCreate(const ApiParamMap&) {
  // The scan runs on the discovery worker and may take minutes: the request never waits for
  // it longer than a moment, and a later request fetches its result.
  std::vector<FoundPrinterHost> found;
  std::vector<std::u16string> names;
  if (FetchNetworkPrinterScan(kApiDiscoveryProbes, kApiDiscoveryWait, found)) names = NetworkPrintersNotYetKnown(found);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n\t<printers>\r\n";
  for (const std::u16string& name : names) reply += u"\t\t<printer>" + CDataText(name) + u"</printer>\r\n";
  reply += u"\t</printers>\r\n</velmo30>";
  return reply;
}

std::u16string CDbWeb30::CreateNetworkPrinters(const ApiParamMap& params) {
  const CDbEngine::AddedEventCaller caller(CallerSuffix(params));
  const std::u16string exists = u" " + Translate(u"already_exist", u"already exist.", true);
  uint32_t lastId = 0;
  std::u16string info;
  // The list may leave out the ";" after its last entry: a lone address names a printer too.
  std::u16string list = ApiParam(params, u"printers");
  if (!list.empty() && list.back() != u';') list += u';';
  bool failed = false, attempted = false;
  for (const std::u16string& entry : NameListEntries(list)) {
    PrinterRecord existing;
    uint32_t existingId = 0;
    const CDbEngine::Lookup known = DbEngine.FindPrinterByName(entry, existing, existingId, -1);
    if (known == CDbEngine::Lookup::kFailed) {
      failed = true;
      break;
    }
    if (known == CDbEngine::Lookup::kFound) {
      info += entry + exists;
      continue;
    }
    attempted = true;
    lastId = CreateNetworkPrinter(entry);
  }
  std::u16string reply(kDeclaration);
  reply += u"<velmo30><results id = \"" + IntToText(static_cast<int32_t>(lastId)) + u"\" info = \"" +
           XmlCellText(info) + u"\"/></velmo30>";
  return ChangedReply(failed, attempted, PrinterReloads(false), reply);
}
