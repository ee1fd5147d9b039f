// The gate's answer to a door (the "velmora" backend, Grisholt/backend/) asking whether its job
// may go on to the device: "print" only for a job the connector released with a print verdict
// whose priced attributes are still those the verdict priced; what happens to any other job is
// the listener's (Grisholt/PrintGate.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Grisholt/ReleasedJobStore.h"

// The job a door asks about ("job-id=N\njob-uuid=urn:uuid:...\nprinter=Q\n", and "class=C\n" for
// a job sent to the class C that runs on its printer Q).
struct GateRequest {
  std::string queue;  // the class, for a job sent to one: the job is released and listed under it
  uint32_t jobId = 0;
  std::string uuid;   // lower case
  // Not a question: the door's word that the job it let through got to its device empty.
  bool nothing = false;
};

// False for a request of another form, or one without a job id, a queue or a usable identity.
bool ReadGateRequest(std::string_view request, GateRequest& job);

// What the spooler says of a job now, for the gate's answer: false when it has no such job.
// documentsGone: how many of its documents the scheduler no longer has (DocumentsGone).
using GateJobLookup = std::function<bool(const std::string& queue, uint32_t jobId, std::string& uuid,
                                         PricedAttributes& priced, uint32_t& documentsGone)>;

// "print" for a released job the spooler still lists under the request's id, uuid and queue
// with the priced attributes it was released with, missing the documents its count found gone
// and no other; "hold" for anything else.
std::string PrintGateAnswer(const ReleasedJobStore& store, std::string_view request, const GateJobLookup& lookup);
