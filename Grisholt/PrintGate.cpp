#include "Grisholt/PrintGate.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "platform/pipe/MessagePipe.h"
#include "platform/runtime/RuntimeFolder.h"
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
  out.pages = job.TotalPages;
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

ReleasedJobStore::ReleasedJobStore() {
  const std::string runtime = GetRuntimeFolder();
  if (!runtime.empty()) folder_ = runtime + "/released";
}

ReleasedJobStore::ReleasedJobStore(std::string folder) : folder_(std::move(folder)) {}

std::string ReleasedJobStore::PathOf(const std::string& uuid) const {
  return folder_ + "/" + Lower(uuid.substr(9)) + ".job";
}

int ReleasedJobStore::Record(const ReleasedJob& job) {
  if (!UsableUuid(job.uuid)) return EINVAL;
  if (folder_.empty()) return ENOENT;
  if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  const std::string path = PathOf(job.uuid);
  const std::string part = path + ".part";
  std::ostringstream text;
  text << "queue=" << job.queue << "\njob=" << job.jobId << "\nuuid=" << job.uuid << "\nrevision=" << job.revision
       << "\npriced=" << PricedText(job.priced) << "\n";
  const std::string data = text.str();
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
  const int error = written ? 0 : (errno ? errno : EIO);
  close(fd);
  if (!written || rename(part.c_str(), path.c_str()) != 0) {
    const int rc = written ? errno : error;
    unlink(part.c_str());
    return rc;
  }
  return 0;
}

bool ReleasedJobStore::Find(const std::string& uuid, ReleasedJob& job) const {
  if (!UsableUuid(uuid) || folder_.empty()) return false;
  std::ifstream in(PathOf(uuid));
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFields(text.str(), fields)) return false;
  ReleasedJob found;
  int seen = 0;
  for (const auto& [name, value] : fields) {
    if (name == "queue") found.queue = value, seen |= 1;
    else if (name == "job" && ParseUnsigned(value, found.jobId)) seen |= 2;
    else if (name == "uuid") found.uuid = value, seen |= 4;
    else if (name == "revision") {
      uint32_t r = 0;
      if (ParseUnsigned(value, r) && r < 1000) found.revision = static_cast<int>(r), seen |= 8;
    } else if (name == "priced" && ParsePriced(value, found.priced)) seen |= 16;
  }
  if (seen != 31 || Lower(found.uuid) != Lower(uuid)) return false;
  job = found;
  return true;
}

void ReleasedJobStore::Forget(const std::string& uuid) {
  if (UsableUuid(uuid) && !folder_.empty()) unlink(PathOf(uuid).c_str());
}

void ReleasedJobStore::ForgetUnlisted(const std::string& queue, const std::set<uint32_t>& listed) {
  if (folder_.empty()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_.c_str()), closedir);
  if (!dir) return;
  std::vector<std::string> gone;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() != 40 || name.compare(36, 4, ".job") != 0) continue;
    ReleasedJob job;
    if (!Find("urn:uuid:" + name.substr(0, 36), job)) continue;
    if (job.queue == queue && listed.count(job.jobId) == 0) gone.push_back(job.uuid);
  }
  for (const std::string& uuid : gone) Forget(uuid);
}

// ---- the answer

// The job-uuid a backend's request names; empty when it names none.
static std::string RequestUuid(std::string_view request) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFields(request, fields)) return {};
  for (const auto& [name, value] : fields)
    if (name == "job-uuid") return value;
  return {};
}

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

// ---- the listener

namespace {

struct GateState {
  std::mutex mutex;
  int users = 0;
  std::string path;
  std::atomic<bool> stop{false};
  std::thread thread;
};

GateState& Gate() {
  static GateState* state = new GateState;  // outlives every watcher, also at exit
  return *state;
}

bool LookupInSpooler(const std::string& queue, uint32_t jobId, std::string& uuid, PricedAttributes& priced) {
  std::u16string name;
  try {
    name = Utf8ToWide(queue);
  } catch (const std::exception&) {
    return false;
  }
  // The job waits at its device for this answer, and the queue's other jobs behind it. A look
  // that failed is taken once more before the job is sent back: one sent back to held goes the
  // whole road round again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    JOB_INFO_2W job;
    DEVMODEW dev;
    const int rc = CurrentSpooler().Urgent().GetJobSettings(name, jobId, job, &dev);
    if (rc == EINVAL) return false;  // not a job of that queue: asking again tells the same
    if (rc != 0) continue;
    priced = PricedAttributesOf(job, job.pDevMode ? &dev : nullptr);
    uuid = WideToUtf8NoThrow(job.pJobUuid);
    return true;
  }
  return false;
}

void Serve(MessagePipe& client) {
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
  const std::string answer = PrintGateAnswer(released, request, LookupInSpooler);
  // A job let through is the device's now: its record goes, so that none outlives its job. A
  // job the device gives back (a retry) is held and asked about again under the same identity,
  // which the server answers from its log.
  if (answer == "print") released.Forget(RequestUuid(request));
  client.Send(answer);
}

void Listen(MessagePipeListener listener) {
  GateState& gate = Gate();
  while (!gate.stop.load()) {
    MessagePipe client;
    if (listener.Accept(client, 200) != 0) continue;
    Serve(client);
  }
}

}  // namespace

int PrintGate::Acquire() {
  GateState& gate = Gate();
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
  gate.users = 1;
  return 0;
}

void PrintGate::Release() {
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  if (gate.users == 0 || --gate.users > 0) return;
  gate.stop = true;
  if (gate.thread.joinable()) gate.thread.join();
  gate.path.clear();
}

std::string PrintGate::SocketPath() {
  GateState& gate = Gate();
  std::lock_guard lock(gate.mutex);
  return gate.path;
}
