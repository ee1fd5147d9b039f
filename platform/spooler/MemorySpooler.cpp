#include "platform/spooler/MemorySpooler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

}  // namespace

// ---- ManualSpoolerClock

ManualSpoolerClock::ManualSpoolerClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point ManualSpoolerClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualSpoolerClock::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (autoAdvance_) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
    now_ += duration;
    moved_.notify_all();
    return;
  }
  auto end = now_ + duration;
  moved_.wait(lock, [&] { return now_ >= end || autoAdvance_; });
}

void ManualSpoolerClock::Advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
  moved_.notify_all();
}

void ManualSpoolerClock::SetAutoAdvance(bool on) {
  std::lock_guard lock(mutex_);
  autoAdvance_ = on;
  moved_.notify_all();
}

// ---- handles

class MemorySpooler::Printer : public SpoolerPrinter {
 public:
  Printer(MemorySpooler& spooler, std::u16string name) : spooler_(spooler), name_(std::move(name)) {}
  const std::u16string& Name() const override { return name_; }

  int GetPrinter(PrinterInfo& info) override {
    std::lock_guard lock(spooler_.mutex_);
    Queue* q = spooler_.FindQueue(name_);
    if (!q) return ENOENT;
    info = PrinterInfo{};
    info.Name = q->name;
    info.DriverName = u"Memory";
    info.Status = q->status | (q->paused ? PRINTER_STATUS_PAUSED : 0);
    info.Jobs = static_cast<uint32_t>(q->order.size());
    info.HoldsNewJobs = q->holdNew;
    info.HoldNewJobsUntil = q->holdNew ? "indefinite" : "no-hold";
    info.DeviceUri = q->deviceUri;
    return 0;
  }

  int HoldNewJobs() override {
    std::lock_guard lock(spooler_.mutex_);
    Queue* q = spooler_.FindQueue(name_);
    if (!q) return ENOENT;
    q->holdNew = true;
    return 0;
  }

  int EnumJobs(std::vector<JOB_INFO_2W>& jobs) override {
    std::lock_guard lock(spooler_.mutex_);
    Queue* q = spooler_.FindQueue(name_);
    if (!q) return ENOENT;
    jobs.clear();
    for (uint32_t id : q->order) jobs.push_back(spooler_.InfoOf(*q, id));
    return 0;
  }

  int GetJob(uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode) override {
    std::lock_guard lock(spooler_.mutex_);
    Queue* q = spooler_.FindQueue(name_);
    if (!q) return ENOENT;
    if (std::find(q->order.begin(), q->order.end(), jobId) == q->order.end()) return EINVAL;
    job = spooler_.InfoOf(*q, jobId);
    const Job& j = spooler_.jobs_.at(jobId);
    if (devMode && j.devMode) {
      *devMode = *j.devMode;
      job.pDevMode = devMode;
    }
    return 0;
  }

  int SetJob(uint32_t jobId, JobControl control) override {
    std::lock_guard lock(spooler_.mutex_);
    Queue* q = spooler_.FindQueue(name_);
    if (!q) return ENOENT;
    int rc = 0;
    auto pos = std::find(q->order.begin(), q->order.end(), jobId);
    if (pos == q->order.end()) {
      rc = EINVAL;
    } else if (control == JobControl::Pause && q->pauseFailures > 0) {
      --q->pauseFailures;
      rc = q->pauseError;
    } else if (control == JobControl::Resume && q->resumeFailures > 0) {
      --q->resumeFailures;
      rc = q->resumeError;
    } else {
      Job& j = spooler_.jobs_.at(jobId);
      switch (control) {
        case JobControl::Pause: j.held = true; break;
        case JobControl::Resume: j.held = false; break;
        case JobControl::Delete:
          q->order.erase(pos);
          q->deleted.push_back(jobId);
          spooler_.jobs_.erase(jobId);
          break;
      }
      spooler_.Settle(*q);
      spooler_.Changed(*q);
    }
    q->calls.push_back(ControlCall{jobId, control, rc});
    return rc;
  }

  int WatchJobs(std::unique_ptr<JobChangeWatch>& watch) override;

 private:
  MemorySpooler& spooler_;
  std::u16string name_;
};

class MemorySpooler::Reader : public SpoolDataReader {
 public:
  Reader(MemorySpooler& spooler, uint32_t jobId) : spooler_(spooler), jobId_(jobId) {}
  int Read(void* buffer, size_t size, size_t& read) override {
    read = 0;
    std::lock_guard lock(spooler_.mutex_);
    auto it = spooler_.jobs_.find(jobId_);
    if (it == spooler_.jobs_.end()) return EINVAL;
    if (offset_ >= spooler_.failReadsAfter_) return EIO;
    const std::string& data = it->second.data;
    size_t n = std::min(size, data.size() - std::min(offset_, data.size()));
    if (spooler_.readLimit_) n = std::min(n, spooler_.readLimit_);
    if (spooler_.failReadsAfter_ != SIZE_MAX) n = std::min(n, spooler_.failReadsAfter_ - offset_);
    if (n) std::memcpy(buffer, data.data() + offset_, n);
    offset_ += n;
    read = n;
    return 0;
  }

 private:
  MemorySpooler& spooler_;
  uint32_t jobId_;
  size_t offset_ = 0;
};

class MemorySpooler::Document : public RawPrintDocument {
 public:
  Document(MemorySpooler& spooler, uint32_t jobId) : spooler_(spooler), jobId_(jobId) {}
  ~Document() override {
    if (ended_) return;
    std::lock_guard lock(spooler_.mutex_);
    auto it = spooler_.jobs_.find(jobId_);
    if (it == spooler_.jobs_.end()) return;
    Queue* q = spooler_.FindQueue(it->second.info.pPrinterName);
    spooler_.jobs_.erase(it);
    if (!q) return;
    q->order.erase(std::remove(q->order.begin(), q->order.end(), jobId_), q->order.end());
    spooler_.Changed(*q);
  }
  uint32_t JobId() const override { return jobId_; }
  int WritePrinter(const void* data, size_t size, size_t& written) override {
    written = 0;
    if (ended_) return EINVAL;
    std::lock_guard lock(spooler_.mutex_);
    auto it = spooler_.jobs_.find(jobId_);
    if (it == spooler_.jobs_.end()) return EINVAL;
    it->second.data.append(static_cast<const char*>(data), size);
    it->second.info.Size = static_cast<uint32_t>(it->second.data.size());
    written = size;
    return 0;
  }
  int EndDocPrinter() override {
    if (ended_) return EINVAL;
    ended_ = true;
    spooler_.EndSpooling(jobId_);
    return 0;
  }

 private:
  MemorySpooler& spooler_;
  uint32_t jobId_;
  bool ended_ = false;
};

class MemorySpooler::JobWatch : public JobChangeWatch {
 public:
  JobWatch(MemorySpooler& spooler, std::u16string printer) : spooler_(spooler), printer_(std::move(printer)) {}
  bool Wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(spooler_.mutex_);
    auto changed = [&] {
      Queue* q = spooler_.FindQueue(printer_);
      return q && q->changes != seen_;
    };
    bool ready = spooler_.changed_.wait_for(lock, timeout, [&] { return woken_ || changed(); });
    if (woken_) {
      woken_ = false;
      return false;
    }
    return ready;
  }
  void Wake() override {
    std::lock_guard lock(spooler_.mutex_);
    woken_ = true;
    spooler_.changed_.notify_all();
  }
  int Fetch(std::vector<JobNotifyData>& data) override {
    std::lock_guard lock(spooler_.mutex_);
    data.clear();
    Queue* q = spooler_.FindQueue(printer_);
    if (!q) return ENOENT;
    seen_ = q->changes;
    for (uint32_t id : q->order) {
      JOB_INFO_2W info = spooler_.InfoOf(*q, id);
      const Job& j = spooler_.jobs_.at(id);
      auto fields = JobNotifyFields(info, j.devMode ? &*j.devMode : nullptr);
      data.insert(data.end(), fields.begin(), fields.end());
    }
    return 0;
  }

 private:
  MemorySpooler& spooler_;
  std::u16string printer_;
  uint64_t seen_ = UINT64_MAX;  // the first Wait sees a change
  bool woken_ = false;
};

class MemorySpooler::ServerWatch : public PrinterChangeWatch {
 public:
  explicit ServerWatch(MemorySpooler& spooler) : spooler_(spooler) {}
  bool Wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(spooler_.mutex_);
    bool ready = spooler_.changed_.wait_for(lock, timeout,
                                            [&] { return woken_ || spooler_.printerChanges_ != seen_; });
    if (woken_) {
      woken_ = false;
      return false;
    }
    return ready;
  }
  void Wake() override {
    std::lock_guard lock(spooler_.mutex_);
    woken_ = true;
    spooler_.changed_.notify_all();
  }
  int Fetch(std::vector<std::u16string>& names) override {
    std::lock_guard lock(spooler_.mutex_);
    seen_ = spooler_.printerChanges_;
    names.clear();
    for (const auto& [name, q] : spooler_.queues_) names.push_back(name);
    return 0;
  }

 private:
  MemorySpooler& spooler_;
  uint64_t seen_ = UINT64_MAX;
  bool woken_ = false;
};

int MemorySpooler::Printer::WatchJobs(std::unique_ptr<JobChangeWatch>& watch) {
  std::lock_guard lock(spooler_.mutex_);
  Queue* q = spooler_.FindQueue(name_);
  if (!q) return ENOENT;
  if (q->watchError) return q->watchError;
  watch = std::make_unique<JobWatch>(spooler_, name_);
  return 0;
}

// ---- MemorySpooler

MemorySpooler::MemorySpooler(SpoolerClock& clock) : clock_(clock) {}

MemorySpooler::~MemorySpooler() = default;

MemorySpooler::Queue* MemorySpooler::FindQueue(const std::u16string& name) {
  auto it = queues_.find(name);
  return it == queues_.end() ? nullptr : &it->second;
}

void MemorySpooler::Changed(Queue& queue) {
  ++queue.changes;
  changed_.notify_all();
}

uint32_t MemorySpooler::StatusOf(const Job& job) const {
  uint32_t status = 0;
  if (job.spooling) status |= JOB_STATUS_SPOOLING;
  if (job.held) status |= JOB_STATUS_PAUSED;
  return status;
}

JOB_INFO_2W MemorySpooler::InfoOf(const Queue& queue, uint32_t jobId) const {
  const Job& j = jobs_.at(jobId);
  JOB_INFO_2W info = j.info;
  info.pDevMode = nullptr;
  info.Status = StatusOf(j);
  info.Position = static_cast<uint32_t>(std::find(queue.order.begin(), queue.order.end(), jobId) -
                                        queue.order.begin()) + 1;
  info.Size = static_cast<uint32_t>(j.data.size());
  return info;
}

void MemorySpooler::Settle(Queue& queue) {
  if (queue.paused) return;
  for (auto it = queue.order.begin(); it != queue.order.end();) {
    Job& j = jobs_.at(*it);
    if (j.spooling || j.held) {
      ++it;
      continue;
    }
    queue.printed.push_back(PrintedJob{*it, j.info.pDocument, j.data, clock_.Now()});
    jobs_.erase(*it);
    it = queue.order.erase(it);
  }
}

uint32_t MemorySpooler::AddJob(Queue& queue, const JobSpec& spec) {
  uint32_t id = nextJobId_++;
  while (jobs_.count(id)) id = nextJobId_++;
  Job j;
  j.info.JobId = id;
  j.info.pPrinterName = queue.name;
  j.info.pMachineName = spec.machine;
  j.info.pUserName = spec.user;
  j.info.pNotifyName = spec.user;
  j.info.pDocument = spec.document;
  j.info.pDatatype = spec.datatype;
  j.info.pPrintProcessor = u"memory";
  j.info.pDriverName = u"Memory";
  j.info.TotalPages = spec.totalPages;
  j.info.Priority = 1;
  const auto now = clock_.Now().time_since_epoch();
  j.info.Submitted = UtcSystemTimeMs(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  j.devMode = spec.devMode;
  j.data = spec.data;
  j.spooling = spec.spooling;
  j.held = queue.holdNew;
  jobs_.emplace(id, std::move(j));
  queue.order.push_back(id);
  Settle(queue);
  Changed(queue);
  return id;
}

void MemorySpooler::AddPrinter(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  Queue& q = queues_[name];
  q.name = name;
  ++printerChanges_;
  changed_.notify_all();
}

void MemorySpooler::RemovePrinter(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(name);
  if (it == queues_.end()) return;
  for (uint32_t id : it->second.order) jobs_.erase(id);
  queues_.erase(it);
  ++printerChanges_;
  changed_.notify_all();
}

void MemorySpooler::SetPrinterStatus(const std::u16string& name, uint32_t status) {
  std::lock_guard lock(mutex_);
  if (Queue* q = FindQueue(name)) q->status = status;
}

void MemorySpooler::SetPrinterDeviceUri(const std::u16string& name, const std::u16string& uri) {
  std::lock_guard lock(mutex_);
  if (Queue* q = FindQueue(name)) q->deviceUri = uri;
}

void MemorySpooler::SetPrinterPaused(const std::u16string& name, bool paused) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(name);
  if (!q) return;
  q->paused = paused;
  Settle(*q);
  Changed(*q);
}

uint32_t MemorySpooler::SubmitJob(const std::u16string& printer, const JobSpec& spec) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(printer);
  return q ? AddJob(*q, spec) : 0;
}

void MemorySpooler::AppendData(uint32_t jobId, std::string_view data) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return;
  it->second.data.append(data);
  if (Queue* q = FindQueue(it->second.info.pPrinterName)) Changed(*q);
}

void MemorySpooler::EndSpooling(uint32_t jobId) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return;
  it->second.spooling = false;
  Queue* q = FindQueue(it->second.info.pPrinterName);
  if (!q) return;
  Settle(*q);
  Changed(*q);
}

void MemorySpooler::SetNextJobId(uint32_t id) {
  std::lock_guard lock(mutex_);
  nextJobId_ = id;
}

void MemorySpooler::FailOpen(const std::u16string& printer, int error, int times) {
  std::lock_guard lock(mutex_);
  if (Queue* q = FindQueue(printer)) {
    q->openError = error;
    q->openFailures = times;
  }
}

int MemorySpooler::TakeOpenFailure(Queue& q) {
  const int error = q.openError;
  if (error && q.openFailures > 0 && --q.openFailures == 0) q.openError = 0;
  return error;
}

void MemorySpooler::FailPause(const std::u16string& printer, int times, int error) {
  std::lock_guard lock(mutex_);
  if (Queue* q = FindQueue(printer)) {
    q->pauseFailures = times;
    q->pauseError = error;
  }
}

void MemorySpooler::FailResume(const std::u16string& printer, int times, int error) {
  std::lock_guard lock(mutex_);
  if (Queue* q = FindQueue(printer)) {
    q->resumeFailures = times;
    q->resumeError = error;
  }
}

void MemorySpooler::FailWatch(const std::u16string& printer, int error) {
  std::lock_guard lock(mutex_);
  if (Queue* q = FindQueue(printer)) q->watchError = error;
}

void MemorySpooler::SetReadLimit(size_t bytes) {
  std::lock_guard lock(mutex_);
  readLimit_ = bytes;
}

void MemorySpooler::FailReadsAfter(size_t bytes) {
  std::lock_guard lock(mutex_);
  failReadsAfter_ = bytes;
}

bool MemorySpooler::HasJob(uint32_t jobId) {
  std::lock_guard lock(mutex_);
  return jobs_.count(jobId) != 0;
}

std::optional<uint32_t> MemorySpooler::JobStatus(uint32_t jobId) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return std::nullopt;
  return StatusOf(it->second);
}

std::vector<MemorySpooler::PrintedJob> MemorySpooler::Printed(const std::u16string& printer) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(printer);
  return q ? q->printed : std::vector<PrintedJob>{};
}

std::vector<uint32_t> MemorySpooler::Deleted(const std::u16string& printer) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(printer);
  return q ? q->deleted : std::vector<uint32_t>{};
}

std::vector<MemorySpooler::ControlCall> MemorySpooler::ControlCalls(const std::u16string& printer) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(printer);
  return q ? q->calls : std::vector<ControlCall>{};
}

bool MemorySpooler::WaitPrinted(const std::u16string& printer, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    Queue* q = FindQueue(printer);
    return q && q->printed.size() >= count;
  });
}

int MemorySpooler::EnumPrinters(std::vector<std::u16string>& names) {
  std::lock_guard lock(mutex_);
  names.clear();
  for (const auto& [name, q] : queues_) names.push_back(name);
  return 0;
}

int MemorySpooler::OpenPrinter(const std::u16string& name, std::unique_ptr<SpoolerPrinter>& printer) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(name);
  if (!q) return ENOENT;
  if (int error = TakeOpenFailure(*q)) return error;
  printer = std::make_unique<Printer>(*this, name);
  return 0;
}

int MemorySpooler::OpenJobForRead(const std::u16string& printer, uint32_t jobId,
                                  std::unique_ptr<SpoolDataReader>& reader) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(printer);
  if (!q) return ENOENT;
  if (int error = TakeOpenFailure(*q)) return error;
  if (std::find(q->order.begin(), q->order.end(), jobId) == q->order.end()) return EINVAL;
  reader = std::make_unique<Reader>(*this, jobId);
  return 0;
}

int MemorySpooler::StartDocPrinter(const std::u16string& printer, const std::u16string& document,
                                   std::unique_ptr<RawPrintDocument>& doc) {
  std::lock_guard lock(mutex_);
  Queue* q = FindQueue(printer);
  if (!q) return ENOENT;
  if (int error = TakeOpenFailure(*q)) return error;
  JobSpec spec;
  spec.user = u"root";
  spec.machine = u"\\\\localhost";
  spec.document = document;
  spec.spooling = true;
  doc = std::make_unique<Document>(*this, AddJob(*q, spec));
  return 0;
}

int MemorySpooler::WatchPrinters(std::unique_ptr<PrinterChangeWatch>& watch) {
  watch = std::make_unique<ServerWatch>(*this);
  return 0;
}

std::u16string MemorySpooler::SpoolDirectory() { return u"/nonexistent/memory-spooler"; }
