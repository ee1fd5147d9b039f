#include "Grisholt/GateAnswer.h"

#include <utility>
#include <vector>

#include "Grisholt/GateFields.h"

bool ReadGateRequest(std::string_view request, GateRequest& job) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFieldLines(request, fields)) return false;
  std::string printer, printerClass;
  bool haveId = false;
  for (const auto& [name, value] : fields) {
    if (name == "job-id") haveId = ParseUnsigned32(value, job.jobId);
    else if (name == "job-uuid") job.uuid = LowerAscii(value);
    else if (name == "printer") printer = value;
    else if (name == "class") printerClass = value;
    else if (name == "nothing") job.nothing = value == "1";
  }
  job.queue = printerClass.empty() ? printer : printerClass;
  return haveId && !printer.empty() && UsableUuid(job.uuid);
}

std::string PrintGateAnswer(const ReleasedJobStore& store, std::string_view request, const GateJobLookup& lookup) {
  GateRequest job;
  if (!ReadGateRequest(request, job) || job.nothing) return "hold";
  ReleasedJob released;
  if (!store.Find(job.uuid, released) || released.queue != job.queue || released.jobId != job.jobId) return "hold";
  std::string listedUuid;
  PricedAttributes now;
  uint32_t gone = 0;
  if (!lookup(job.queue, job.jobId, listedUuid, now, gone)) return "hold";
  if (LowerAscii(listedUuid) != job.uuid || !(now == released.priced) ||
      (released.documentsGone && gone != *released.documentsGone))
    return "hold";
  return "print";
}
