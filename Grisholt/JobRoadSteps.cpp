#include "Grisholt/JobRoadSteps.h"

#include "common/DebugTrace.h"

void RecountJobFromSpool(CJobInfo&) {}

bool RedirectJob(CJobInfo&) { return false; }

bool TransformJob(CJobInfo&) { return false; }

void SendPageImages(CJobInfo&, const std::u16string& spoolCopy) {
  WriteDebugTraceShort(u"Page images not made for - ", spoolCopy);
}
