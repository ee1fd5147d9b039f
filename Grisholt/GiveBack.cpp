#include "Grisholt/GiveBack.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobMessages.h"
#include "Grisholt/ServerQuery.h"
#include "common/Amount.h"
#include "common/DebugTrace.h"
#include "common/LogWriter.h"
#include "platform/crash/ThreadCrashGuard.h"
#include "platform/text/CharsetConvert.h"

namespace {

using namespace std::chrono_literals;

// How often pending give-backs are tried while none wakes the loop.
constexpr auto kPassInterval = 10s;

struct SenderState {
  std::mutex lifecycle;  // held by Acquire and Release throughout: a start waits for a stop's join
  std::mutex mutex;
  std::condition_variable wake;
  int users = 0;
  bool stop = false;
  bool woken = false;
  std::thread thread;
};

SenderState& Sender() {
  static SenderState* state = new SenderState;  // outlives every watcher, also at exit
  return *state;
}

bool Stopping() {
  SenderState& sender = Sender();
  std::lock_guard lock(sender.mutex);
  return sender.stop;
}

void Loop() {
  CThreadCrashGuard crashGuard;
  SenderState& sender = Sender();
  std::unique_lock lock(sender.mutex);
  while (!sender.stop) {
    sender.woken = false;
    lock.unlock();
    GiveBackSender::SendPending();
    lock.lock();
    sender.wake.wait_for(lock, kPassInterval, [&] { return sender.stop || sender.woken; });
  }
}

}  // namespace

GiveBackReply ReadGiveBackReply(const std::u16string& reply) {
  std::u16string word;
  if (reply.find(u"<refund_job>") != std::u16string::npos && XmlGetElementText(reply, u"result", word))
    return word == u"ok" ? GiveBackReply::kDone : GiveBackReply::kRefused;
  // No answer, or the error form: the call's own failures and the server's failure to write.
  std::u16string id, explain;
  if (reply.empty() || (XmlGetAttribute(reply, u"error", u"id", id) && XmlGetAttribute(reply, u"error", u"explain", explain)))
    return GiveBackReply::kNotReached;
  // A server that does not know the message: asking it again tells the same.
  return GiveBackReply::kRefused;
}

void NoteGiveBackRefused(const PendingGiveBack& giveBack) {
  CLogWriter().WriteEventLine(u"Charge not given back\tPrinter: " + Utf8ToWideOrEmpty(giveBack.queue) + u"\tJob: " +
                              IntToText(static_cast<int32_t>(giveBack.jobId)) + u"\tEntry: " +
                              IntToText(giveBack.entryId) + u"\t" + Utf8ToWideOrEmpty(giveBack.guid));
}

int GiveBackSender::SendPending() {
  ReleasedJobStore store;
  const std::vector<PendingGiveBack> pending = store.PendingGiveBacks();
  if (pending.empty()) return 0;
  const std::string credentials = ConnectorCredentials();
  if (credentials.empty()) return 0;
  int answered = 0;
  for (const PendingGiveBack& giveBack : pending) {
    if (Stopping()) break;
    std::u16string reply =
        QueryServer(BuildRefundJobXml(Utf8ToWideOrEmpty(giveBack.guid), giveBack.entryId), credentials, "refund_job");
    const size_t xml = reply.find(u"<?xml version");
    if (xml != std::u16string::npos) reply.erase(0, xml);
    const GiveBackReply outcome = ReadGiveBackReply(reply);
    // The server is out of reach for the rest as well: the next pass tries again.
    if (outcome == GiveBackReply::kNotReached) break;
    if (outcome == GiveBackReply::kRefused) NoteGiveBackRefused(giveBack);
    WriteDebugTraceShort(u"Charge given back ", IntToText(giveBack.entryId));
    store.GiveBackDone(giveBack);
    ++answered;
  }
  return answered;
}

void GiveBackSender::Acquire() {
  SenderState& sender = Sender();
  std::lock_guard life(sender.lifecycle);
  std::lock_guard lock(sender.mutex);
  if (sender.users++ > 0) return;
  sender.stop = false;
  sender.woken = true;
  try {
    sender.thread = std::thread(Loop);
  } catch (const std::system_error&) {
    // No loop: the give-backs wait on disk for the next start, and job threads send their own.
    sender.users = 0;
  }
}

void GiveBackSender::Release() {
  SenderState& sender = Sender();
  std::lock_guard life(sender.lifecycle);
  std::thread thread;
  {
    std::lock_guard lock(sender.mutex);
    if (sender.users == 0 || --sender.users > 0) return;
    sender.stop = true;
    thread = std::move(sender.thread);
  }
  sender.wake.notify_all();
  if (thread.joinable()) thread.join();
}

void GiveBackSender::Wake() {
  SenderState& sender = Sender();
  {
    std::lock_guard lock(sender.mutex);
    sender.woken = true;
  }
  sender.wake.notify_all();
}
