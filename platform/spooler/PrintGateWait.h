// Why a job waits at the gate's door, as the gate tells the door and the door tells the job's
// owner. The gate's "wait" answer names the reason after a space ("wait count") to a door that
// asked for reasons (the request line "reasons=1"); any other door gets the bare "wait" it
// knows. A door may be told "wait <reason>" again whenever the reason changes.
#pragma once

#include <string_view>

enum class GateWaitReason { kNone, kCount, kVerdict, kConverter };

// The word of the reason in the gate's answer; "" for none.
constexpr std::string_view GateWaitWord(GateWaitReason reason) {
  switch (reason) {
    case GateWaitReason::kCount: return "count";
    case GateWaitReason::kVerdict: return "verdict";
    case GateWaitReason::kConverter: return "converter";
    case GateWaitReason::kNone: break;
  }
  return "";
}

// The reason a word names; kNone for a word this side does not know.
constexpr GateWaitReason GateWaitReasonOf(std::string_view word) {
  for (const GateWaitReason reason : {GateWaitReason::kCount, GateWaitReason::kVerdict, GateWaitReason::kConverter})
    if (word == GateWaitWord(reason)) return reason;
  return GateWaitReason::kNone;
}

// What the owner reads (the job's printer state message) while the job waits for that.
constexpr std::string_view GateWaitText(GateWaitReason reason) {
  switch (reason) {
    case GateWaitReason::kCount: return "Waiting for print accounting to count its pages";
    case GateWaitReason::kVerdict: return "Waiting for print accounting to allow it";
    case GateWaitReason::kConverter: return "Waiting for the page counter (converter) to run";
    case GateWaitReason::kNone: break;
  }
  return "Waiting for print accounting";
}
