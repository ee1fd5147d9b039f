// velmora-ungate-queues [QUEUE...]: gives the queues the connector gated (device URI
// "velmora:<original>?pipe=<socket>", platform/spooler/PrintGateUri.h) their own device back and
// the scheduler's default of holding no job, and releases the jobs the connector itself held
// there, so that they print without the connector; a class of gated printers that holds every
// job loses that default too. Without names, every gated queue of the local
// scheduler. Run by the print server package's removal once
// the connector has stopped (a running connector would gate them again), and by hand when a queue
// leaves the connector. Needs the right to modify printers (root, or a member of lpadmin).
#include <cups/cups.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/spooler/PrintGateUri.h"

namespace {

struct Queue {
  std::string name;
  std::string device;                // printers
  std::string holdDefault;           // classes
  std::vector<std::string> members;  // classes
};

std::string StringOf(ipp_attribute_t* attribute) {
  const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
  return text ? text : "";
}

// The printers (operation CUPS-Get-Printers) or the classes (CUPS-Get-Classes) of the scheduler.
bool ListQueues(ipp_op_t operation, std::vector<Queue>& queues) {
  static const char* const kRequested[] = {"printer-name", "device-uri", "job-hold-until-default", "member-names"};
  ipp_t* request = ippNewRequest(operation);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kRequested);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (!response) return cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;  // no queue at all
  Queue current;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (!name) {  // the end of one printer's group
      if (!current.name.empty()) queues.push_back(current);
      current = Queue{};
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
    if (std::string(name) == "printer-name") current.name = StringOf(a);
    if (std::string(name) == "device-uri") current.device = StringOf(a);
    if (std::string(name) == "job-hold-until-default") current.holdDefault = StringOf(a);
    if (std::string(name) == "member-names")
      for (int i = 0; i < ippGetCount(a); ++i)
        if (const char* member = ippGetString(a, i, nullptr)) current.members.emplace_back(member);
  }
  if (!current.name.empty()) queues.push_back(current);
  const bool ok = ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
  ippDelete(response);
  return ok;
}

// The queue's own device back (a printer; none for a class) and no hold by default.
bool GiveBack(const std::string& queue, const std::string& original, bool isClass) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   isClass ? "/classes/%s" : "/printers/%s", queue.c_str());
  ipp_t* request = ippNewRequest(isClass ? IPP_OP_CUPS_ADD_MODIFY_CLASS : IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  if (!isClass) ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, original.c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-hold-until-default", nullptr, "no-hold");
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/");
  const bool ok = response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
  ippDelete(response);
  return ok;
}

// The jobs of the queue the connector held itself (a verdict waiting for a release, a stop while
// a job waited at the gate): it marks each in its runtime folder, beside the gate's socket
// ("<runtime>/pipe/<name>"), as "<uuid>.held" naming the queue and the job. Released, they print
// on the queue's own device as any other job.
void ReleaseHeldByConnector(const std::string& queue, const std::string& gateSocket) {
  std::string folder = gateSocket.substr(0, gateSocket.rfind('/'));
  folder = folder.substr(0, folder.rfind('/')) + "/released";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 6 || name.compare(name.size() - 5, 5, ".held") != 0) continue;
    std::ifstream in(folder + "/" + name);
    std::string line, heldQueue;
    int job = 0;
    while (std::getline(in, line)) {
      if (line.rfind("queue=", 0) == 0) heldQueue = line.substr(6);
      if (line.rfind("job=", 0) == 0) job = std::atoi(line.c_str() + 4);
    }
    if (heldQueue != queue || job <= 0) continue;
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const std::set<std::string> wanted(argv + 1, argv + argc);
  std::vector<Queue> queues, classes;
  if (!ListQueues(IPP_OP_CUPS_GET_PRINTERS, queues) || !ListQueues(IPP_OP_CUPS_GET_CLASSES, classes)) {
    std::fprintf(stderr, "velmora-ungate-queues: cannot list the queues: %s\n", cupsLastErrorString());
    return 1;
  }
  int failed = 0;
  std::map<std::string, std::string> gates;  // gated printers by name: their gate's socket
  for (const Queue& queue : queues) {
    std::string original, gate;
    if (!SplitPrintGateDeviceUri(queue.device, original, gate)) continue;
    gates[queue.name] = gate;
    if (!wanted.empty() && !wanted.count(queue.name)) continue;
    if (GiveBack(queue.name, original, false)) {
      ReleaseHeldByConnector(queue.name, gate);
      std::printf("%s: prints to %s again\n", queue.name.c_str(), DeviceUriWithoutPassword(original).c_str());
    } else {
      std::fprintf(stderr, "velmora-ungate-queues: %s keeps the connector's device: %s\n", queue.name.c_str(),
                   cupsLastErrorString());
      ++failed;
    }
  }
  // A class of gated printers held every job on arrival for the connector to decide.
  for (const Queue& queue : classes) {
    if (!wanted.empty() && !wanted.count(queue.name)) continue;
    if (queue.holdDefault != "indefinite") continue;
    std::string gate;
    for (const std::string& member : queue.members)
      if (auto it = gates.find(member); it != gates.end()) gate = it->second;
    if (gate.empty()) continue;
    if (GiveBack(queue.name, {}, true)) {
      ReleaseHeldByConnector(queue.name, gate);
      std::printf("%s: holds no job any more\n", queue.name.c_str());
    } else {
      std::fprintf(stderr, "velmora-ungate-queues: %s keeps holding its jobs: %s\n", queue.name.c_str(),
                   cupsLastErrorString());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
