// What the network-printer handlers and the watcher share: the query settings, the discovery
// hosts, the discovery worker, and the creation of one network printer.
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "Kestrum/snmp/SubnetDiscovery.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "Kestrum/DbEngine30/WindowsGroups.h"

#include <algorithm>
#include <set>

namespace {

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

}  // namespace

void CDbWeb30::SetPrinterQueryConfig(PrinterQueryConfig config) {
  std::lock_guard<std::mutex> lock(printerQueryMutex_);
  printerQueries_ = std::move(config);
}

PrinterQueryConfig CDbWeb30::PrinterQueries() const {
  PrinterQueryConfig config;
  {
    std::lock_guard<std::mutex> lock(printerQueryMutex_);
    config = printerQueries_;
  }
  const std::u16string community = Settings()->SnmpCommunity;
  config.community = community.empty() ? std::string("public") : WideToAnsiString(community);
  return config;
}

void CDbWeb30::SetDiscoveryHostSource(DiscoveryHostSource source) {
  std::lock_guard<std::mutex> lock(printerQueryMutex_);
  discoveryHosts_ = std::move(source);
}

std::vector<std::string> CDbWeb30::DiscoveryHosts() const {
  DiscoveryHostSource source;
  {
    std::lock_guard<std::mutex> lock(printerQueryMutex_);
    source = discoveryHosts_;
  }
  std::vector<std::string> hosts;
  if (source) {
    hosts = source();
  } else {
    CPrinterProbe probe;
    ListLocalSubnetHosts(probe);
    hosts = std::move(probe.hosts);
  }
  if (hosts.size() > kMaxSubnetHosts) hosts.resize(kMaxSubnetHosts);
  return hosts;
}

bool CDbWeb30::FetchNetworkPrinterScan(size_t maxRunning, std::chrono::milliseconds wait,
                                       std::vector<FoundPrinterHost>& found) {
  std::shared_future<std::vector<FoundPrinterHost>> result;
  {
    std::lock_guard<std::mutex> lock(discoveryMutex_);
    if (!discoveryResult_.valid()) {
      if (discoveryThread_.joinable()) discoveryThread_.join();
      std::packaged_task<std::vector<FoundPrinterHost>()> scan([this, maxRunning] {
        const ProbeCancelTest cancelled = [this] { return discoveryCancel_.load(); };
        return ProbePrinterHosts(DiscoveryHosts(), maxRunning, ProbeLock, cancelled, PrinterQueries());
      });
      discoveryResult_ = scan.get_future().share();
      discoveryThread_ = std::thread(std::move(scan));
    }
    result = discoveryResult_;
  }
  if (result.wait_for(wait) != std::future_status::ready) return false;
  {
    // Fetched: the next request scans afresh.
    std::lock_guard<std::mutex> lock(discoveryMutex_);
    if (discoveryResult_.valid() && discoveryResult_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      discoveryResult_ = {};
  }
  found = result.get();
  return true;
}

std::vector<std::u16string> CDbWeb30::NetworkPrintersNotYetKnown(const std::vector<FoundPrinterHost>& found) {
  const PrinterQueryConfig config = PrinterQueries();
  std::vector<std::u16string> knownNames;
  std::set<std::string> knownAddresses;
  for (const auto& [id, printer] : *PrinterCache.Get()) {
    knownNames.push_back(LowerAscii(printer.Name));
    if (printer.Networked == 0 || printer.Name.empty()) continue;
    const std::string name = WideToAnsiString(printer.Name);
    if (ParseIPv4(name) != 0 && name.find_first_not_of("0123456789.") == std::string::npos) {
      knownAddresses.insert(name);
      continue;
    }
    std::vector<std::string> addresses;
    if (ResolveHostAddresses(config, name, addresses)) knownAddresses.insert(addresses.begin(), addresses.end());
  }
  auto knownName = [&](const std::u16string& name) {
    const std::u16string lower = LowerAscii(name);
    return std::any_of(knownNames.begin(), knownNames.end(),
                       [&](const std::u16string& k) { return SameAccountName(lower, k); });
  };
  std::set<std::u16string> names;
  for (const FoundPrinterHost& each : found) {
    const std::u16string name = AnsiStringToWide(each.name);
    if (knownName(name) || knownName(AnsiStringToWide(each.address)) || knownAddresses.count(each.address)) continue;
    names.insert(name);
  }
  return {names.begin(), names.end()};
}

uint32_t CDbWeb30::CreateNetworkPrinter(const std::u16string& name) {
  const auto settings = Settings();
  const ServerSettings& s = *settings;
  uint32_t group = static_cast<uint32_t>(s.DefPrinterGroupID);
  if (s.DefPrinterGroupAutodetect != 0) {
    uint32_t found = 0;
    if (DbEngine.FindGroupIdByObjectName(name, found) == CDbEngine::Lookup::kFailed) return 0;
    if (found != 0) group = found;
  }
  const uint32_t restriction = DbEngine.AddNewRestriction(0, 0, 0, 0.0f, 0, u"", 0, 0);
  const uint32_t quota = DbEngine.AddNewQuota(CAmount{}, 0, 0, 0, CAmount{}, 0);
  const uint32_t id = DbEngine.AddNewPrinter(
      group, 0, quota, restriction, name, 1, 1, 1, name, s.DefPaperCostType, s.DefPaperCostSheetGrayCost,
      s.DefPaperCostSheetColorCost, s.DefPaperCostSheetDuplexDiscount, s.DefPaperCostSquareGrayCost,
      s.DefPaperCostSquareColorCost, s.DefPaperCostSquareDuplexDiscount, s.DefPaperCostLengthGrayCost,
      s.DefPaperCostLengthColorCost, s.DefPaperCostLengthDuplexDiscount, 0, 0, 0, 1);
  if (id == 0) return 0;
  CPrinterProbe probe(PrinterQueries());
  // A printer that does not answer gets an empty counter (not "0", which a removed one left):
  // its first answer is then the starting point rather than printed pages.
  const auto count = SnmpReadPageCount(probe, WideToAnsiString(name));
  DbEngine.SetStringToSettings(u"NetPrinter_Count_" + name,
                               count ? AnsiStringToWide(std::to_string(*count)) : std::u16string());
  return id;
}
