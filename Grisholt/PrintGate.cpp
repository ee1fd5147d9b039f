#include "Grisholt/PrintGate.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <poll.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Grisholt/JobOutcome.h"
#include "common/StringUtil.h"
#include "platform/text/CharsetConvert.h"
#include "platform/pipe/MessagePipe.h"
#include "platform/runtime/RuntimeFolder.h"
#include "platform/spooler/PrintGateWait.h"
#include "platform/spooler/QueueEvents.h"

namespace {

// "urn:uuid:" and 36 characters of hexadecimal digits and dashes: also a safe file name.
bool UsableUuid(const std::string& uuid) {
  static const std::string kPrefix = "urn:uuid:";
  if (uuid.size() != kPrefix.size() + 36 || uuid.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (size_t i = kPrefix.size(); i < uuid.size(); ++i) {
    const size_t at = i - kPrefix.size();
    const char c = uuid[i];
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string PricedText(const PricedAttributes& p) {
  std::ostringstream out;
  out << p.pages << ' ' << p.size << ' ' << p.devFields << ' ' << p.copies << ' ' << p.paper << ' ' << p.paperLength
      << ' ' << p.paperWidth << ' ' << p.color << ' ' << p.duplex;
  return out.str();
}

bool ParsePriced(const std::string& text, PricedAttributes& p) {
  std::istringstream in(text);
  return static_cast<bool>(in >> p.pages >> p.size >> p.devFields >> p.copies >> p.paper >> p.paperLength >>
                           p.paperWidth >> p.color >> p.duplex);
}

bool ParseUnsigned(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// "name=value" lines into their parts; false for a line of another form.
bool ReadFields(std::string_view text, std::vector<std::pair<std::string, std::string>>& fields) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    fields.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return true;
}

}  // namespace

PricedAttributes PricedAttributesOf(const JOB_INFO_2W& job, const DEVMODEW* dev) {
  PricedAttributes out;
  // The spooler's page count is not what a verdict priced: it grows while the job spools, and
  // CUPS's filters set it while the job waits at the gate. The connector counts pages itself.
  (void)job.TotalPages;
  out.size = job.Size;
  if (dev) {
    out.devFields = dev->dmFields;
    out.copies = dev->dmCopies;
    out.paper = dev->dmPaperSize;
    out.paperLength = dev->dmPaperLength;
    out.paperWidth = dev->dmPaperWidth;
    out.color = dev->dmColor;
    out.duplex = dev->dmDuplex;
  }
  return out;
}

bool ReadPricedAttributes(SpoolerPrinter& printer, uint32_t jobId, PricedAttributes& out, std::u16string* uuid) {
  JOB_INFO_2W job;
  DEVMODEW dev;
  if (printer.GetJob(jobId, job, &dev) != 0) return false;
  out = PricedAttributesOf(job, job.pDevMode ? &dev : nullptr);
  if (uuid) *uuid = job.pJobUuid;
  return true;
}

// ---- the store

namespace {

// The store's changes of one process: a job's file is read and replaced or turned into its
// give-back as one step, so a give-back never names the entry of a newer release.
std::mutex& StoreLock() {
  static std::mutex* lock = new std::mutex;  // outlives every watcher, also at exit
  return *lock;
}

// 36 hexadecimal digits and dashes, as the connector writes a JobGUID: also a safe file name.
bool UsableGuid(const std::string& guid) {
  if (guid.size() != 36) return false;
  for (size_t i = 0; i < guid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? guid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(guid[i]))) return false;
  }
  return true;
}

// Writes the file whole or not at all, on disk before it returns: 0 or an errno code. With a
// lock, only the step that puts it in place is taken under it.
int WriteWhole(const std::string& folder, const std::string& path, const std::string& data,
               std::mutex* lock = nullptr) {
  static std::atomic<uint64_t> parts{0};
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  const std::string part = path + ".part" + std::to_string(++parts);
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
  const int error = written ? 0 : (errno ? errno : EIO);
  close(fd);
  int rc = error;
  if (written) {
    std::unique_lock<std::mutex> held;
    if (lock) held = std::unique_lock<std::mutex>(*lock);
    rc = rename(part.c_str(), path.c_str()) == 0 ? 0 : errno;
  }
  if (rc != 0) unlink(part.c_str());
  return rc;
}

bool ReadFile(const std::string& path, std::vector<std::pair<std::string, std::string>>& fields) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return ReadFields(text.str(), fields);
}

bool ParseEntry(const std::string& text, int32_t& entry) {
  uint32_t value = 0;
  if (!ParseUnsigned(text, value) || value == 0 || value > 0x7FFFFFFFu) return false;
  entry = static_cast<int32_t>(value);
  return true;
}

// Any text as one field value: its UTF-16 units' bytes in hexadecimal.
std::string Hex(const std::u16string& text) {
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)));
}

std::u16string FromHex(const std::string& hex) {
  const std::string bytes = HexToBytes(hex);
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  return text;
}

bool SameRelease(const ReleasedJob& a, const ReleasedJob& b) {
  return a.queue == b.queue && a.jobId == b.jobId && a.guid == b.guid && a.entryId == b.entryId;
}

}  // namespace

ReleasedJobStore::ReleasedJobStore() {
  const std::string runtime = GetRuntimeFolder();
  if (!runtime.empty()) folder_ = runtime + "/released";
}

ReleasedJobStore::ReleasedJobStore(std::string folder) : folder_(std::move(folder)) {}

std::string ReleasedJobStore::PathOf(const std::string& uuid) const {
  return folder_ + "/" + Lower(uuid.substr(9)) + ".job";
}

std::string ReleasedJobStore::HeldPathOf(const std::string& uuid) const {
  return folder_ + "/" + Lower(uuid.substr(9)) + ".held";
}

int ReleasedJobStore::MarkHeld(const std::string& uuid, const std::string& queue, uint32_t jobId) {
  if (!UsableUuid(uuid)) return EINVAL;
  if (folder_.empty()) return ENOENT;
  return WriteWhole(folder_, HeldPathOf(uuid), "queue=" + queue + "\njob=" + std::to_string(jobId) + "\n");
}

bool ReleasedJobStore::HeldByUs(const std::string& uuid) const {
  if (!UsableUuid(uuid) || folder_.empty()) return false;
  return access(HeldPathOf(uuid).c_str(), F_OK) == 0;
}

void ReleasedJobStore::ForgetHeld(const std::string& uuid) {
  if (!UsableUuid(uuid) || folder_.empty()) return;
  unlink(HeldPathOf(uuid).c_str());
}

bool ReleasedJobStore::HasJobsOf(const std::string& queue) const { return !JobsOf(queue).empty(); }

std::string ReleasedJobStore::GiveBackPathOf(const PendingGiveBack& giveBack) const {
  return folder_ + "/" + Lower(giveBack.guid) + "-" + std::to_string(giveBack.entryId) + ".refund";
}

int ReleasedJobStore::Record(const ReleasedJob& job) {
  if (!UsableUuid(job.uuid)) return EINVAL;
  if (folder_.empty()) return ENOENT;
  std::ostringstream text;
  text << "queue=" << job.queue << "\njob=" << job.jobId << "\nuuid=" << job.uuid << "\npriced=" << PricedText(job.priced)
       << "\n";
  // The charge to give back should the job not print.
  if (UsableGuid(job.guid) && job.entryId > 0) text << "guid=" << job.guid << "\nentry=" << job.entryId << "\n";
  if (!job.logLine.empty()) text << "line=" << Hex(job.logLine) << "\nreason=" << Hex(job.logReason) << "\n";
  return WriteWhole(folder_, PathOf(job.uuid), text.str(), &StoreLock());
}

bool ReleasedJobStore::Find(const std::string& uuid, ReleasedJob& job) const {
  if (!UsableUuid(uuid) || folder_.empty()) return false;
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFile(PathOf(uuid), fields)) return false;
  ReleasedJob found;
  int seen = 0;
  for (const auto& [name, value] : fields) {
    if (name == "queue") found.queue = value, seen |= 1;
    else if (name == "job" && ParseUnsigned(value, found.jobId)) seen |= 2;
    else if (name == "uuid") found.uuid = value, seen |= 4;
    else if (name == "priced" && ParsePriced(value, found.priced)) seen |= 8;
    else if (name == "guid" && UsableGuid(value)) found.guid = value;
    else if (name == "entry") ParseEntry(value, found.entryId);
    else if (name == "line") found.logLine = FromHex(value);
    else if (name == "reason") found.logReason = FromHex(value);
    // Files of earlier versions name a revision of the identity: no longer used.
  }
  if (seen != 15 || Lower(found.uuid) != Lower(uuid)) return false;
  if (found.guid.empty()) found.entryId = 0;
  job = found;
  return true;
}

void ReleasedJobStore::Forget(const std::string& uuid) {
  if (!UsableUuid(uuid) || folder_.empty()) return;
  std::lock_guard lock(StoreLock());
  unlink(PathOf(uuid).c_str());
}

std::vector<ReleasedJob> ReleasedJobStore::JobsOf(const std::string& queue) const {
  std::vector<ReleasedJob> jobs;
  if (folder_.empty()) return jobs;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_.c_str()), closedir);
  if (!dir) return jobs;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() != 40 || name.compare(36, 4, ".job") != 0) continue;
    ReleasedJob job;
    if (Find("urn:uuid:" + name.substr(0, 36), job) && job.queue == queue) jobs.push_back(job);
  }
  return jobs;
}

bool ReleasedJobStore::Take(const ReleasedJob& expected, bool giveBack) {
  std::lock_guard lock(StoreLock());
  ReleasedJob now;
  // Released anew meanwhile (moved to another queue and decided there): not this job's any more.
  if (!Find(expected.uuid, now) || !SameRelease(now, expected)) return false;
  // Kept until the give-back is on disk: a job is never forgotten with its charge.
  if (giveBack && now.entryId > 0 && AddGiveBack({now.guid, now.entryId, now.queue, now.jobId}) != 0) return false;
  unlink(PathOf(now.uuid).c_str());
  return true;
}

void ReleasedJobStore::ForgetHeldUnlisted(const std::string& queue, const std::set<uint32_t>& listed) {
  if (folder_.empty()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_.c_str()), closedir);
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() != 41 || name.compare(36, 5, ".held") != 0) continue;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string heldQueue;
    uint32_t heldJob = 0;
    if (ReadFile(folder_ + "/" + name, fields))
      for (const auto& [field, value] : fields) {
        if (field == "queue") heldQueue = value;
        else if (field == "job") ParseUnsigned(value, heldJob);
      }
    if (heldQueue == queue && listed.count(heldJob) == 0) unlink((folder_ + "/" + name).c_str());
  }
}

int ReleasedJobStore::AddGiveBack(const PendingGiveBack& giveBack) {
  if (!UsableGuid(giveBack.guid) || giveBack.entryId <= 0) return EINVAL;
  if (folder_.empty()) return ENOENT;
  std::ostringstream text;
  text << "guid=" << giveBack.guid << "\nentry=" << giveBack.entryId << "\nqueue=" << giveBack.queue
       << "\njob=" << giveBack.jobId << "\n";
  return WriteWhole(folder_, GiveBackPathOf(giveBack), text.str());
}

std::vector<PendingGiveBack> ReleasedJobStore::PendingGiveBacks(const std::string& guid) const {
  std::vector<PendingGiveBack> pending;
  if (folder_.empty()) return pending;
  const std::string prefix = guid.empty() ? std::string() : Lower(guid) + "-";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_.c_str()), closedir);
  if (!dir) return pending;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() < 7 || name.compare(name.size() - 7, 7, ".refund") != 0) continue;
    if (!prefix.empty() && name.compare(0, prefix.size(), prefix) != 0) continue;
    std::vector<std::pair<std::string, std::string>> fields;
    if (!ReadFile(folder_ + "/" + name, fields)) continue;
    PendingGiveBack giveBack;
    for (const auto& [field, value] : fields) {
      if (field == "guid") giveBack.guid = value;
      else if (field == "entry") ParseEntry(value, giveBack.entryId);
      else if (field == "queue") giveBack.queue = value;
      else if (field == "job") ParseUnsigned(value, giveBack.jobId);
    }
    // Only a file that is what its name says.
    if (UsableGuid(giveBack.guid) && giveBack.entryId > 0 && folder_ + "/" + name == GiveBackPathOf(giveBack))
      pending.push_back(giveBack);
  }
  return pending;
}

void ReleasedJobStore::GiveBackDone(const PendingGiveBack& giveBack) {
  if (!UsableGuid(giveBack.guid) || giveBack.entryId <= 0 || folder_.empty()) return;
  unlink(GiveBackPathOf(giveBack).c_str());
}

// ---- the answer

std::string PrintGateAnswer(const ReleasedJobStore& store, std::string_view request, const GateJobLookup& lookup) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFields(request, fields)) return "hold";
  uint32_t jobId = 0;
  std::string uuid, printer, printerClass;
  bool haveId = false;
  for (const auto& [name, value] : fields) {
    if (name == "job-id") haveId = ParseUnsigned(value, jobId);
    else if (name == "job-uuid") uuid = value;
    else if (name == "printer") printer = value;
    else if (name == "class") printerClass = value;
  }
  if (!haveId || printer.empty() || !UsableUuid(uuid)) return "hold";
  // A job sent to a class is the class's: released under it, and listed under it while one of
  // its printers prints it.
  const std::string& queue = printerClass.empty() ? printer : printerClass;
  ReleasedJob released;
  if (!store.Find(uuid, released) || released.queue != queue || released.jobId != jobId) return "hold";
  std::string listedUuid;
  PricedAttributes now;
  if (!lookup(queue, jobId, listedUuid, now)) return "hold";
  if (Lower(listedUuid) != Lower(uuid) || !(now == released.priced)) return "hold";
  return "print";
}

// ---- the "wait" answer: what the job waits for, told to a door that asks for it

namespace {

// The reason each job waits for, as the connector last said it; under Reasons().mutex.
struct WaitReasons {
  std::mutex mutex;
  std::map<std::pair<std::string, uint32_t>, GateWaitReason> byJob;
  std::deque<std::pair<std::string, uint32_t>> order;  // oldest first, to keep the map bounded
};

WaitReasons& Reasons() {
  static WaitReasons* reasons = new WaitReasons;
  return *reasons;
}

// Jobs whose reason is remembered: enough for every job a connector has in hand.
constexpr size_t kReasonsKept = 4096;

GateWaitReason ReasonOf(const std::string& queue, uint32_t jobId) {
  WaitReasons& reasons = Reasons();
  std::lock_guard lock(reasons.mutex);
  auto it = reasons.byJob.find({queue, jobId});
  return it == reasons.byJob.end() ? GateWaitReason::kNone : it->second;
}

// "wait", with the job's reason for a door whose request said it reads one ("reasons=1"); an
// older door knows the bare word only.
std::string WaitAnswer(std::string_view request, GateWaitReason reason) {
  const bool reads = request.find("\nreasons=1\n") != std::string_view::npos || request.starts_with("reasons=1\n");
  if (!reads || reason == GateWaitReason::kNone) return "wait";
  return "wait " + std::string(GateWaitWord(reason));
}

}  // namespace

// ---- the listener

namespace {

// A backend kept at the door while the connector decides its job.
struct WaitingBackend {
  MessagePipe pipe;
  std::string request;
  std::string queue;  // the class, for a job sent to one
  uint32_t jobId = 0;
  std::string uuid;   // lower case
  bool inputRead = false;  // it said it has read all of its input
};

struct GateState {
  // Held across a start or an end of the listener, so that a start never meets an end still
  // joining its thread.
  std::mutex lifecycle;
  std::mutex mutex;
  int users = 0;
  std::string path;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::vector<std::unique_ptr<WaitingBackend>> waiting;  // under mutex
  // Backends taken out of waiting while the gate answers them anew; under mutex.
  std::vector<const WaitingBackend*> checking;
  std::deque<std::string> passed;                        // uuids let through lately; under mutex
  // By queue; under wakeMutex, held also while a wake runs, so that its watcher, which takes
  // its wake away before it ends, outlives the call.
  std::mutex wakeMutex;
  std::map<std::string, std::function<void()>> wakes;
  std::chrono::steady_clock::time_point started;  // of the listener
};

// How long after its start the gate keeps jobs of queues nobody watches at the door: the
// connector is still setting up its watches. Later such a queue is one it no longer watches.
constexpr auto kUnwatchedWait = std::chrono::seconds(120);

GateState& Gate() {
  static GateState* state = new GateState;  // outlives every watcher, also at exit
  return *state;
}

// How many of the uuids let through are remembered: enough for every job a connector has in hand.
constexpr size_t kPassedKept = 4096;

// 0: the queue lists the job; EINVAL: it has no such job; another code: it could not tell now.
int LookupJob(const std::string& queue, uint32_t jobId, std::string& uuid, PricedAttributes& priced) {
  std::u16string name;
  try {
    name = Utf8ToWide(queue);
  } catch (const std::exception&) {
    return EINVAL;
  }
  // The job waits at its device for this answer, and the queue's other jobs behind it: a look
  // that failed is taken once more.
  int rc = EIO;
  for (int attempt = 0; attempt < 2; ++attempt) {
    JOB_INFO_2W job;
    DEVMODEW dev;
    rc = CurrentSpooler().Urgent().GetJobSettings(name, jobId, job, &dev);
    if (rc == EINVAL) return rc;  // not a job of that queue: asking again tells the same
    if (rc != 0) continue;
    priced = PricedAttributesOf(job, job.pDevMode ? &dev : nullptr);
    uuid = WideToUtf8NoThrow(job.pJobUuid);
    return 0;
  }
  return rc;
}

bool LookupInSpooler(const std::string& queue, uint32_t jobId, std::string& uuid, PricedAttributes& priced) {
  return LookupJob(queue, jobId, uuid, priced) == 0;
}

// The request's job, as the gate keys it; false for a request it cannot read.
bool RequestJob(std::string_view request, std::string& queue, uint32_t& jobId, std::string& uuid) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFields(request, fields)) return false;
  std::string printer, printerClass;
  bool haveId = false;
  for (const auto& [name, value] : fields) {
    if (name == "job-id") haveId = ParseUnsigned(value, jobId);
    else if (name == "job-uuid") uuid = Lower(value);
    else if (name == "printer") printer = value;
    else if (name == "class") printerClass = value;
  }
  queue = printerClass.empty() ? printer : printerClass;
  return haveId && !queue.empty() && UsableUuid(uuid);
}

// The job let through: its released record goes, so that none outlives its job. A job the device
// gives back (a retry) is held and asked about again under the same identity, which the server
// answers from its log.
void LetThrough(GateState& gate, ReleasedJobStore& released, const std::string& uuid) {
  JobOutcome(released).Passed(uuid);
  std::lock_guard lock(gate.mutex);
  gate.passed.push_back(uuid);
  if (gate.passed.size() > kPassedKept) gate.passed.pop_front();
}

void Serve(MessagePipe client) {
  uid_t uid = 0;
  pid_t pid = 0;
  if (client.PeerCredentials(uid, pid) != 0 || !SchedulerPeer(uid)) return;
  // A backend that sends nothing in time is not waited for.
  timeval tv{5, 0};
  setsockopt(client.Handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(client.Handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string request;
  if (client.Receive(request, 4096) != 0) return;
  ReleasedJobStore released;
  GateState& gate = Gate();
  std::string queue, uuid;
  uint32_t jobId = 0;
  std::string answer = PrintGateAnswer(released, request, LookupInSpooler);
  if (answer == "print") {
    // Only a backend that has the word goes on to the device: one that did not is asked again.
    RequestJob(request, queue, jobId, uuid);
    if (client.Send(answer) == 0) LetThrough(gate, released, uuid);
    return;
  }
  // A job of the queue that is not released (or not as it is now) waits at the door while the
  // connector decides it: sent back to held, a job of several documents would be cancelled. So
  // does one of a queue not watched yet (the connector starting), and one the scheduler could
  // not tell of now. Only a request that is not the job the queue lists is held.
  if (!RequestJob(request, queue, jobId, uuid)) {
    client.Send("hold");
    return;
  }
  bool watched = false;
  {
    std::lock_guard lock(gate.wakeMutex);
    watched = gate.wakes.count(queue) > 0;
  }
  std::string listedUuid;
  PricedAttributes now;
  const int listed = LookupJob(queue, jobId, listedUuid, now);
  if (listed == EINVAL || (listed == 0 && Lower(listedUuid) != uuid) ||
      (!watched && std::chrono::steady_clock::now() - gate.started > kUnwatchedWait)) {
    released.MarkHeld(uuid, queue, jobId);
    client.Send("hold");
    return;
  }
  const std::string waitAnswer = WaitAnswer(request, ReasonOf(queue, jobId));
  if (client.Send(waitAnswer) != 0) return;
  {
    std::lock_guard lock(gate.mutex);
    // A reason given between the answer and now is told at once.
    const std::string now = WaitAnswer(request, ReasonOf(queue, jobId));
    if (now != waitAnswer) client.Send(now);
    auto backend = std::make_unique<WaitingBackend>();
    backend->pipe = std::move(client);
    backend->request = request;
    backend->queue = queue;
    backend->jobId = jobId;
    backend->uuid = uuid;
    gate.waiting.push_back(std::move(backend));
  }
  // Released between the answer and now: answered again.
  PrintGate::Recheck(uuid);
  // Its watcher takes it up, also when its thread has ended (a job changed since its release).
  std::lock_guard lock(gate.wakeMutex);
  auto it = gate.wakes.find(queue);
  if (it != gate.wakes.end()) it->second();
}

// Drops the waiting backends that ended (their job cancelled or held by the scheduler).
void DropEnded(GateState& gate) {
  std::lock_guard lock(gate.mutex);
  if (gate.waiting.empty()) return;
  std::vector<pollfd> fds;
  for (const auto& backend : gate.waiting) fds.push_back({backend->pipe.Handle(), POLLIN, 0});
  if (poll(fds.data(), fds.size(), 0) <= 0) return;
  size_t kept = 0;
  for (size_t i = 0; i < gate.waiting.size(); ++i) {
    WaitingBackend& backend = *gate.waiting[i];
    bool ended = fds[i].revents != 0;
    if (ended && (fds[i].revents & POLLIN) != 0) {
      // A word from the door: all of its input is read. Anything else (its end) drops it.
      char word[16];
      const ssize_t n = recv(backend.pipe.Handle(), word, sizeof word, MSG_DONTWAIT);
      if (n == 4 && std::memcmp(word, "read", 4) == 0) {
        backend.inputRead = true;
        ended = false;
      }
    }
    if (!ended) gate.waiting[kept++] = std::move(gate.waiting[i]);
  }
  gate.waiting.resize(kept);
}

void Listen(MessagePipeListener listener) {
  GateState& gate = Gate();
  while (!gate.stop.load()) {
    DropEnded(gate);
    MessagePipe client;
    if (listener.Accept(client, 200) != 0) continue;
    Serve(std::move(client));
  }
  std::lock_guard lock(gate.mutex);
  gate.waiting.clear();
}

}  // namespace

int PrintGate::Acquire() {
  GateState& gate = Gate();
  std::lock_guard life(gate.lifecycle);
  std::lock_guard lock(gate.mutex);
  if (gate.users > 0) {
    ++gate.users;
    return 0;
  }
  if (GetRuntimeFolder().empty()) return ENOENT;
  MessagePipeListener listener;
  if (int rc = listener.Listen(kPipeName, 0600, 64)) return rc;
  gate.stop = false;
  try {
    gate.thread = std::thread(Listen, std::move(listener));
  } catch (const std::system_error&) {
    return EAGAIN;
  }
  gate.path = PipePath(kPipeName);
  gate.started = std::chrono::steady_clock::now();
  gate.users = 1;
  return 0;
}

void PrintGate::Release() {
  GateState& gate = Gate();
  std::lock_guard life(gate.lifecycle);
  std::thread ended;
  {
    std::lock_guard lock(gate.mutex);
    if (gate.users == 0 || --gate.users > 0) return;
    gate.stop = true;
    ended = std::move(gate.thread);
    gate.path.clear();
  }
  if (ended.joinable()) ended.join();
}

std::string PrintGate::SocketPath() {
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  return gate.path;
}

namespace {

// Under the gate's lock: whether the job has a door, and whether one said it read its input.
void LookAtDoors(const GateState& gate, const std::string& queue, uint32_t jobId, bool& waiting, bool& read) {
  waiting = read = false;
  auto look = [&](const WaitingBackend& backend) {
    if (backend.jobId != jobId || backend.queue != queue) return;
    waiting = true;
    read = read || backend.inputRead;
  };
  for (const auto& backend : gate.waiting) look(*backend);
  for (const WaitingBackend* backend : gate.checking) look(*backend);
}

}  // namespace

bool PrintGate::IsWaiting(const std::string& queue, uint32_t jobId) {
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  bool waiting = false, read = false;
  LookAtDoors(gate, queue, jobId, waiting, read);
  return waiting;
}

PrintGate::DoorWait PrintGate::AwaitInputRead(const std::string& queue, uint32_t jobId, std::chrono::milliseconds longest,
                                              const std::function<bool()>& stop, const std::function<bool()>& onItsWay) {
  GateState& gate = Gate();
  const auto start = std::chrono::steady_clock::now();
  auto nextLook = start;  // at the scheduler, for a door on its way
  for (;;) {
    bool waiting = false, read = false;
    {
      std::lock_guard lock(gate.mutex);
      LookAtDoors(gate, queue, jobId, waiting, read);
    }
    if (read) return DoorWait::kRead;
    const auto now = std::chrono::steady_clock::now();
    if (!waiting && now >= nextLook) {
      if (!onItsWay || !onItsWay()) return DoorWait::kRead;
      nextLook = now + std::chrono::milliseconds(500);
    }
    if (stop && stop()) return DoorWait::kStopped;
    if (now - start >= longest) return DoorWait::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool PrintGate::Passed(const std::string& uuid) { return Passes(uuid) > 0; }

size_t PrintGate::Passes(const std::string& uuid) {
  const std::string key = Lower(uuid);
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  return static_cast<size_t>(std::count(gate.passed.begin(), gate.passed.end(), key));
}

void PrintGate::Recheck(const std::string& uuid) {
  const std::string key = Lower(uuid);
  GateState& gate = Gate();
  std::vector<std::unique_ptr<WaitingBackend>> mine;
  {
    std::lock_guard lock(gate.mutex);
    for (auto& backend : gate.waiting)
      if (backend->uuid == key) {
        gate.checking.push_back(backend.get());
        mine.push_back(std::move(backend));
      }
    gate.waiting.erase(std::remove(gate.waiting.begin(), gate.waiting.end(), nullptr), gate.waiting.end());
  }
  auto done = [&gate](const WaitingBackend* backend) {
    gate.checking.erase(std::remove(gate.checking.begin(), gate.checking.end(), backend), gate.checking.end());
  };
  ReleasedJobStore released;
  for (auto& backend : mine) {
    // Asked outside the lock: the spooler may take its time.
    if (PrintGateAnswer(released, backend->request, LookupInSpooler) == "print") {
      if (backend->pipe.Send("print") == 0) LetThrough(gate, released, key);
      // What the door said and was not read yet goes, or closing would reset its connection.
      char word[16];
      while (recv(backend->pipe.Handle(), word, sizeof word, MSG_DONTWAIT) > 0) {
      }
      std::lock_guard lock(gate.mutex);
      done(backend.get());
      continue;
    }
    std::lock_guard lock(gate.mutex);
    done(backend.get());
    gate.waiting.push_back(std::move(backend));
  }
}

void PrintGate::SetQueueWake(const std::string& queue, std::function<void()> wake) {
  GateState& gate = Gate();
  std::lock_guard lock(gate.wakeMutex);
  if (wake) gate.wakes[queue] = std::move(wake);
  else gate.wakes.erase(queue);
}

void PrintGate::SetWaitReason(const std::string& queue, uint32_t jobId, GateWaitReason reason) {
  {
    WaitReasons& reasons = Reasons();
    std::lock_guard lock(reasons.mutex);
    const auto key = std::make_pair(queue, jobId);
    if (reasons.byJob.insert_or_assign(key, reason).second) reasons.order.push_back(key);
    while (reasons.order.size() > kReasonsKept) {
      reasons.byJob.erase(reasons.order.front());
      reasons.order.pop_front();
    }
  }
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  for (const auto& backend : gate.waiting)
    if (backend->queue == queue && backend->jobId == jobId) {
      const std::string answer = WaitAnswer(backend->request, reason);
      if (answer != "wait") backend->pipe.Send(answer);
    }
}
