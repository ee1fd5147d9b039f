// What the network-printer handlers and the watcher share: the query settings, the discovery
// hosts, the discovery worker, and the creation of one network printer.
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "Kestrum/snmp/SubnetDiscovery.h"
#include "common/Amount.h"
#include "common/CharsetConvert.h"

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

std::vector<std::string> CDbWeb30::DiscoverNetworkPrinters(size_t maxRunning) {
  std::shared_future<std::vector<std::string>> result;
  {
    std::lock_guard<std::mutex> lock(discoveryMutex_);
    const bool running =
        discoveryResult_.valid() && discoveryResult_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!running) {
      if (discoveryThread_.joinable()) discoveryThread_.join();
      std::packaged_task<std::vector<std::string>()> scan([this, maxRunning] {
        const ProbeCancelTest cancelled = [this] { return discoveryCancel_.load(); };
        return ProbeHosts(DiscoveryHosts(), maxRunning, ProbeLock, cancelled, PrinterQueries());
      });
      discoveryResult_ = scan.get_future().share();
      discoveryThread_ = std::thread(std::move(scan));
    }
    result = discoveryResult_;
  }
  return result.get();
}

uint32_t CDbWeb30::CreateNetworkPrinter(const std::u16string& name) {
  const auto settings = Settings();
  const ServerSettings& s = *settings;
  uint32_t group = static_cast<uint32_t>(s.DefPrinterGroupID);
  if (s.DefPrinterGroupAutodetect != 0) {
    const uint32_t found = DbEngine.GetGroupIdByObjectName(name);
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
