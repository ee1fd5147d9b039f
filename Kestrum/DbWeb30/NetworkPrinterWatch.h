// The network-printer watcher: the body of the server's worker StartWatchNetworkPrinters.
// Cycles of NetworkWatchCycle (one minute): a counter round at once and then every
// MonitoringPeriod cycles, or at the start of the cycle after a refresh request; with
// NetworkPrinterAutoDiscovery on, a discovery round every 20th cycle.
#pragma once

class CDbWeb30;
class WorkerThreadControl;

// Runs until the control's stop event is set; a stop is seen within about a second while the
// worker waits, after each printer of a counter round and between the steps of a discovery.
void WatchNetworkPrinters(CDbWeb30& web, WorkerThreadControl& control);
