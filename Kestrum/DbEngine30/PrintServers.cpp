// The print servers: computers that host a printer or hold a connector's access account.
#include "Kestrum/DbEngine30/DbEngine.h"

bool CDbEngine::LoadPrintServers(std::map<uint32_t, UserComputerRecord>& servers) {
  std::map<uint32_t, UserComputerRecord> computers;
  PrinterMap printers;
  std::map<uint32_t, AccessAccountRecord> accounts;
  if (!LoadComputers(computers) || !LoadPrinters(printers) || !LoadAccessServers(accounts)) return false;
  for (const auto& [printerId, printer] : printers) {
    if (printer.ComputerID == 0) continue;
    auto host = computers.find(static_cast<uint32_t>(printer.ComputerID));
    if (host != computers.end()) servers[host->first] = host->second;
  }
  for (const auto& [id, account] : accounts) {
    auto host = computers.find(id);
    if (host != computers.end()) servers.emplace(id, host->second);  // a printer host stays as stored
  }
  return true;
}
