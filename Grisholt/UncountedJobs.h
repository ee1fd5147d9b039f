// Jobs held for want of the converter. With RecalcEnable on, a job is never priced by the
// spooler's figures: while the converter is not running (stopped, restarting, crashed, its state
// unreadable) a job is held with an event line, and it is counted and released once the
// converter runs again, without an administrator.
//
// A job the connector holds itself from its arrival (a queue that holds every new job) waits
// in its own thread (AwaitConverter). A job of a gated queue waits at the gate's door, where it
// would keep its printer: its thread holds it through the spooler and ends, and the waiter here
// releases it once the converter runs; it comes back to the door, where the queue's watcher takes
// it up anew, and it is counted and decided then.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class CJobInfo;

// How often the converter's state is asked while jobs wait for it (tests shorten it).
std::chrono::milliseconds& ConverterWaitInterval();

// For a job its thread holds already: waits until the converter runs (true), or until the
// job's stop or until `gone` says the job left its queue (false).
bool AwaitConverter(CJobInfo& job, const std::function<bool()>& gone);

// The job of the gated queue (its lasting identity uuid), which its thread holds through the
// spooler for want of the converter, is released once the converter runs and the hold is still
// the connector's. Forgotten when it left its queue, or someone else holds it.
void ReleaseWhenConverterRuns(const std::u16string& queue, uint32_t jobId, const std::string& uuid);

// How many jobs wait to be released.
size_t JobsWaitingForConverter();

// Ends the waiter (the connector's stop, a test's end); jobs still held stay held, and the next
// start takes them up again.
void StopWaitingForConverter();
