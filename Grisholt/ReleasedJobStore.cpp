#include "Grisholt/ReleasedJobStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "Grisholt/GateFields.h"
#include "common/StringUtil.h"
#include "platform/runtime/RuntimeFolder.h"

namespace {

std::string PricedText(const PricedAttributes& p) {
  std::ostringstream out;
  out << p.documents << ' ' << p.size << ' ' << p.devFields << ' ' << p.copies << ' ' << p.paper << ' ' << p.paperLength
      << ' ' << p.paperWidth << ' ' << p.color << ' ' << p.duplex;
  return out.str();
}

bool ParsePriced(const std::string& text, PricedAttributes& p) {
  std::istringstream in(text);
  return static_cast<bool>(in >> p.documents >> p.size >> p.devFields >> p.copies >> p.paper >> p.paperLength >>
                           p.paperWidth >> p.color >> p.duplex);
}

}  // namespace

PricedAttributes PricedAttributesOf(const JOB_INFO_2W& job, const DEVMODEW* dev) {
  PricedAttributes out;
  // The spooler's page count is not what a verdict priced: it grows while the job spools, and
  // CUPS's filters set it while the job waits at the gate. The connector counts pages itself,
  // from the documents and options kept here.
  out.documents = job.Documents;
  out.options = job.PrintOptions;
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

uint32_t DocumentsGone(Spooler& spooler, const std::u16string& printer, uint32_t jobId, uint32_t documents) {
  for (int look = 1;; ++look) {
    uint32_t gone = 0;
    for (uint32_t document = 1; document <= documents; ++document) {
      std::unique_ptr<SpoolDataReader> reader;
      gone += spooler.OpenJobDocumentForRead(printer, jobId, static_cast<int>(document), reader) == EINVAL;
    }
    if (gone == 0 || look >= kMissingLooks) return gone;
    std::this_thread::sleep_for(kMissingPause);
  }
}

bool ReadPricedAttributes(SpoolerPrinter& printer, uint32_t jobId, PricedAttributes& out, std::u16string* uuid) {
  JOB_INFO_2W job;
  DEVMODEW dev;
  if (printer.GetJob(jobId, job, &dev) != 0) return false;
  out = PricedAttributesOf(job, job.pDevMode ? &dev : nullptr);
  if (uuid) *uuid = job.pJobUuid;
  return true;
}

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
  return ReadFieldLines(text.str(), fields);
}

bool ParseEntry(const std::string& text, int32_t& entry) {
  uint32_t value = 0;
  if (!ParseUnsigned32(text, value) || value == 0 || value > 0x7FFFFFFFu) return false;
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

std::string ReleasedJobStore::FileOf(const std::string& uuid, const char* ending) const {
  return folder_ + "/" + LowerAscii(uuid.substr(9)) + ending;
}

std::string ReleasedJobStore::PathOf(const std::string& uuid) const { return FileOf(uuid, ".job"); }

std::string ReleasedJobStore::PassedPathOf(const std::string& uuid) const { return FileOf(uuid, ".passed"); }

std::string ReleasedJobStore::HeldPathOf(const std::string& uuid) const { return FileOf(uuid, ".held"); }

int ReleasedJobStore::Mark(const std::string& uuid, const char* ending, const std::string& queue, uint32_t jobId) {
  if (!UsableUuid(uuid)) return EINVAL;
  if (folder_.empty()) return ENOENT;
  return WriteWhole(folder_, FileOf(uuid, ending), "queue=" + queue + "\njob=" + std::to_string(jobId) + "\n");
}

int ReleasedJobStore::MarkHeld(const std::string& uuid, const std::string& queue, uint32_t jobId) {
  return Mark(uuid, ".held", queue, jobId);
}

bool ReleasedJobStore::HeldByUs(const std::string& uuid) const {
  if (!UsableUuid(uuid) || folder_.empty()) return false;
  return access(HeldPathOf(uuid).c_str(), F_OK) == 0;
}

void ReleasedJobStore::ForgetHeld(const std::string& uuid) {
  if (!UsableUuid(uuid) || folder_.empty()) return;
  unlink(HeldPathOf(uuid).c_str());
}

int ReleasedJobStore::MarkInPart(const std::string& uuid, const std::string& queue, uint32_t jobId) {
  return Mark(uuid, ".part", queue, jobId);
}

std::vector<std::pair<uint32_t, std::string>> ReleasedJobStore::InPartOf(const std::string& queue) const {
  std::vector<std::pair<uint32_t, std::string>> jobs;
  ForEachMarkOf(queue, [&jobs](const std::string& path, uint32_t jobId) {
    if (path.ends_with(".part")) jobs.emplace_back(jobId, "urn:uuid:" + path.substr(path.size() - 41, 36));
    return true;
  });
  return jobs;
}

bool ReleasedJobStore::HasJobsOf(const std::string& queue) const { return !JobsOf(queue).empty(); }

std::string ReleasedJobStore::GiveBackPathOf(const PendingGiveBack& giveBack) const {
  return folder_ + "/" + LowerAscii(giveBack.guid) + "-" + std::to_string(giveBack.entryId) + ".refund";
}

namespace {

std::string RecordText(const ReleasedJob& job) {
  std::ostringstream text;
  text << "queue=" << job.queue << "\njob=" << job.jobId << "\nuuid=" << job.uuid << "\npriced=" << PricedText(job.priced)
       << "\n";
  if (!job.priced.options.empty()) text << "options=" << BytesToHex(job.priced.options) << "\n";
  if (job.documentsGone) text << "gone=" << *job.documentsGone << "\n";
  // The charge to give back should the job not print.
  if (UsableGuid(job.guid) && job.entryId > 0) text << "guid=" << job.guid << "\nentry=" << job.entryId << "\n";
  if (!job.logLine.empty()) text << "line=" << Hex(job.logLine) << "\nreason=" << Hex(job.logReason) << "\n";
  return text.str();
}

}  // namespace

bool ReleasedJobStore::DropLogLine(const std::string& uuid) {
  std::lock_guard lock(StoreLock());
  ReleasedJob kept;
  if (!Find(uuid, kept) || kept.logLine.empty()) return false;
  kept.logLine.clear();
  kept.logReason.clear();
  return WriteWhole(folder_, PathOf(kept.uuid), RecordText(kept)) == 0;
}

namespace {

// A release record (or a pass, which keeps its release's record) from its file.
bool ReadRecord(const std::string& path, const std::string& uuid, ReleasedJob& job) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFile(path, fields)) return false;
  ReleasedJob found;
  int seen = 0;
  for (const auto& [name, value] : fields) {
    if (name == "queue") found.queue = value, seen |= 1;
    else if (name == "job" && ParseUnsigned32(value, found.jobId)) seen |= 2;
    else if (name == "uuid") found.uuid = value, seen |= 4;
    else if (name == "priced" && ParsePriced(value, found.priced)) seen |= 8;
    else if (name == "options") found.priced.options = HexToBytes(value);
    else if (name == "gone") {
      uint32_t gone = 0;
      if (!ParseUnsigned32(value, gone)) return false;
      found.documentsGone = gone;
    }
    else if (name == "guid" && UsableGuid(value)) found.guid = value;
    else if (name == "entry") ParseEntry(value, found.entryId);
    else if (name == "line") found.logLine = FromHex(value);
    else if (name == "reason") found.logReason = FromHex(value);
    // Files of earlier versions name a revision of the identity: no longer used.
  }
  if (seen != 15 || LowerAscii(found.uuid) != LowerAscii(uuid)) return false;
  if (found.guid.empty()) found.entryId = 0;
  job = found;
  return true;
}

}  // namespace

int ReleasedJobStore::Record(const ReleasedJob& job) {
  if (!UsableUuid(job.uuid)) return EINVAL;
  if (folder_.empty()) return ENOENT;
  // Released again after it passed (its scheduler ran it again) under the charge its pass keeps
  // (the server answered from its log): that charge is the device's since the pass, and the job
  // leaving now without passing again does not give it back.
  ReleasedJob kept = job;
  ReleasedJob passed;
  if (kept.entryId > 0 && ReadRecord(PassedPathOf(job.uuid), job.uuid, passed) && passed.entryId == kept.entryId) {
    kept.guid.clear();
    kept.entryId = 0;
  }
  return WriteWhole(folder_, PathOf(job.uuid), RecordText(kept), &StoreLock());
}

bool ReleasedJobStore::Find(const std::string& uuid, ReleasedJob& job) const {
  if (!UsableUuid(uuid) || folder_.empty()) return false;
  return ReadRecord(PathOf(uuid), uuid, job);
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

bool ReleasedJobStore::TakePassed(const ReleasedJob& expected) {
  std::lock_guard lock(StoreLock());
  ReleasedJob now;
  if (!Find(expected.uuid, now) || !SameRelease(now, expected)) return false;
  // The release record stays as the pass's, its line written by the caller; counted, so that a
  // job released and let through again is told from one that only comes back.
  now.logLine.clear();
  now.logReason.clear();
  const std::string text = RecordText(now) + "passes=" + std::to_string(Passes(now.uuid) + 1) + "\n";
  if (WriteWhole(folder_, PassedPathOf(now.uuid), text) != 0) return false;
  unlink(PathOf(now.uuid).c_str());
  return true;
}

int ReleasedJobStore::GiveBackPassed(const std::string& uuid, const std::string& queue, uint32_t jobId) {
  if (!UsableUuid(uuid) || folder_.empty()) return 0;
  std::lock_guard lock(StoreLock());
  ReleasedJob passed;
  if (!ReadRecord(PassedPathOf(uuid), uuid, passed)) {
    ReleasedJob released;
    return Find(uuid, released) && released.queue == queue && released.jobId == jobId ? -1 : 0;
  }
  if (passed.queue != queue || passed.jobId != jobId || passed.entryId <= 0) return 0;
  const uint32_t passes = Passes(uuid);
  if (AddGiveBack({passed.guid, passed.entryId, passed.queue, passed.jobId}) != 0) return 0;
  // The pass stays, without the charge: told again, nothing is given back twice.
  const int32_t entryId = passed.entryId;
  passed.guid.clear();
  passed.entryId = 0;
  WriteWhole(folder_, PassedPathOf(uuid), RecordText(passed) + "passes=" + std::to_string(passes) + "\n");
  return entryId;
}

uint32_t ReleasedJobStore::Passes(const std::string& uuid) const {
  if (!UsableUuid(uuid) || folder_.empty()) return 0;
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFile(PassedPathOf(uuid), fields)) return 0;
  uint32_t passes = 0;
  for (const auto& [name, value] : fields)
    if (name == "passes") ParseUnsigned32(value, passes);
  return passes;
}

void ReleasedJobStore::ForEachMarkOf(const std::string& queue,
                                     const std::function<bool(const std::string& path, uint32_t jobId)>& visit) const {
  if (folder_.empty()) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_.c_str()), closedir);
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const bool held = name.size() == 41 && name.compare(36, 5, ".held") == 0;
    const bool passed = name.size() == 43 && name.compare(36, 7, ".passed") == 0;
    const bool inPart = name.size() == 41 && name.compare(36, 5, ".part") == 0;
    if (!held && !passed && !inPart) continue;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string markQueue;
    uint32_t markJob = 0;
    if (ReadFile(folder_ + "/" + name, fields))
      for (const auto& [field, value] : fields) {
        if (field == "queue") markQueue = value;
        else if (field == "job") ParseUnsigned32(value, markJob);
      }
    if (markQueue == queue && !visit(folder_ + "/" + name, markJob)) return;
  }
}

void ReleasedJobStore::ForgetMarksUnlisted(const std::string& queue, const std::set<uint32_t>& listed) {
  ForEachMarkOf(queue, [&listed](const std::string& path, uint32_t jobId) {
    if (listed.count(jobId) == 0) unlink(path.c_str());
    return true;
  });
}

bool ReleasedJobStore::HasMarksOf(const std::string& queue) const {
  bool found = false;
  ForEachMarkOf(queue, [&found](const std::string&, uint32_t) {
    found = true;
    return false;
  });
  return found;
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
  const std::string prefix = guid.empty() ? std::string() : LowerAscii(guid) + "-";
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
      else if (field == "job") ParseUnsigned32(value, giveBack.jobId);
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
