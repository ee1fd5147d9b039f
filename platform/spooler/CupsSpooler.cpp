#include "platform/spooler/CupsSpooler.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <condition_variable>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/text/CharsetConvert.h"
#include "platform/spooler/CupsAttributes.h"
#include "platform/spooler/PrintGateUri.h"
#include "platform/spooler/QueueEvents.h"

namespace {

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

// An idle connection older than this may have been closed by the scheduler: not reused.
const auto kIdleReuse = std::chrono::seconds(5);
const size_t kPoolSize = 8;
// Subscriptions end by themselves when their holder vanished; a live watch renews its own.
const int kLeaseSeconds = 3600;
// How long events may come without the push bringing any before the pull is polled at
// pollInterval again.
const auto kPushGrace = std::chrono::seconds(2);

// The scheduler's texts are UTF-8; a text that is not is read as ANSI rather than dropped.
std::u16string Utf8ToWideNoThrow(const std::string& text) {
  try {
    return Utf8ToWide(text);
  } catch (const std::exception&) {
    return AnsiStringToWide(text);
  }
}

int ErrnoFromIpp(ipp_status_t status) {
  if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) return 0;
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND: return ENOENT;
    case IPP_STATUS_ERROR_NOT_POSSIBLE: return EINVAL;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED: return EACCES;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE: return ECONNREFUSED;
    case IPP_STATUS_ERROR_BUSY: return EBUSY;
    default: return EIO;
  }
}

std::string QueueName(const std::u16string& name) { return WideToUtf8NoThrow(name); }

// A job-hold-until value the scheduler takes: one of its keywords, or a time "HH:MM[:SS]".
bool ValidHoldUntil(const std::string& value) {
  static const char* const kKeywords[] = {"day-time", "evening", "night", "second-shift", "third-shift", "weekend"};
  for (const char* k : kKeywords)
    if (value == k) return true;
  if (value.size() != 5 && value.size() != 8) return false;
  auto two = [&](size_t at, int limit) {
    return std::isdigit(static_cast<unsigned char>(value[at])) && std::isdigit(static_cast<unsigned char>(value[at + 1])) &&
           (value[at] - '0') * 10 + (value[at + 1] - '0') < limit;
  };
  return two(0, 24) && value[2] == ':' && two(3, 60) && (value.size() == 5 || (value[5] == ':' && two(6, 60)));
}

// The scheduler takes "/printers/" for a class too, except where a class must be named as one
// (CUPS-Add-Modify-Class).
std::string PrinterUri(const std::string& queue, bool asClass = false) {
  char uri[HTTP_MAX_URI];
  if (queue.empty()) {
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/");
  } else {
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     asClass ? "/classes/%s" : "/printers/%s", queue.c_str());
  }
  return uri;
}

ipp_t* NewRequest(ipp_op_t op, const std::string& queue, bool asClass = false) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue, asClass).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

void AddRequested(ipp_t* request, const std::vector<const char*>& names) {
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(names.size()),
                nullptr, names.data());
}

std::string StringOf(ipp_attribute_t* attr) {
  const char* s = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return s ? s : "";
}

std::vector<std::string> StringsOf(ipp_attribute_t* attr) {
  std::vector<std::string> out;
  for (int i = 0; attr && i < ippGetCount(attr); ++i) {
    const char* s = ippGetString(attr, i, nullptr);
    if (s) out.emplace_back(s);
  }
  return out;
}

// The job attributes a queue's listing makes its records of; one job alone is read whole.
const std::vector<const char*> kJobAttributes = {
    "job-id", "job-name", "job-originating-user-name", "job-originating-host-name", "job-state",
    "job-state-reasons", "job-printer-state-message", "job-printer-state-reasons", "job-priority",
    "time-at-creation", "job-k-octets", "job-impressions", "job-media-sheets", "job-impressions-completed",
    "copies", "media", "media-col", "sides", "print-color-mode", "document-format", "job-printer-uri",
    "number-of-documents", "job-uuid", "job-hold-until", "page-ranges"};

// The printer's defaults that stand for the settings a job does not name, and whether the
// queue is a class.
struct PrinterDefaults {
  std::string media, sides, colorMode, makeAndModel;
  int copies = 0;
  bool isClass = false;
};

// A job is its queue's when its job-printer-uri names the queue (percent-escaped there). A job
// sent to a class names the class, also while it prints on one of the class's printers, where
// Get-Jobs lists it too.
bool JobOfQueue(ipp_attribute_t* jobPrinterUri, const std::string& queue) {
  const std::string uri = StringOf(jobPrinterUri);
  char scheme[32], user[HTTP_MAX_URI], host[HTTP_MAX_URI], resource[HTTP_MAX_URI];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return false;
  const char* name = std::strrchr(resource, '/');
  return name && queue == name + 1;
}

// One job's attributes, between two separators of a response.
struct JobAttributes {
  std::map<std::string, ipp_attribute_t*> values;
  ipp_attribute_t* Get(const char* name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second;
  }
};

std::vector<JobAttributes> SplitJobs(ipp_t* response) {
  std::vector<JobAttributes> jobs;
  bool open = false;
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB) {
      open = false;
      continue;
    }
    if (!open) {
      jobs.emplace_back();
      open = true;
    }
    jobs.back().values[name] = attr;
  }
  return jobs;
}

bool IsFilterOption(std::string_view name);
bool OptionValue(ipp_attribute_t* attr, std::string& value);

// withOptions: the attributes are all the job's, and its filters' options are kept with it.
void FillJob(const JobAttributes& a, const std::string& queue, const PrinterDefaults& defaults, JOB_INFO_2W& job,
             DEVMODEW& devMode, bool& hasDevMode, bool withOptions = false) {
  job = JOB_INFO_2W{};
  ipp_attribute_t* id = a.Get("job-id");
  job.JobId = id ? static_cast<uint32_t>(ippGetInteger(id, 0)) : 0;
  job.pPrinterName = Utf8ToWideNoThrow(queue);
  std::string host = StringOf(a.Get("job-originating-host-name"));
  job.pMachineName = host.empty() ? u"" : u"\\\\" + Utf8ToWideNoThrow(host);
  job.pUserName = Utf8ToWideNoThrow(StringOf(a.Get("job-originating-user-name")));
  job.pNotifyName = job.pUserName;
  job.pDocument = Utf8ToWideNoThrow(StringOf(a.Get("job-name")));
  job.pDatatype = DatatypeFromFormat(StringOf(a.Get("document-format")));
  job.pPrintProcessor = u"cups";
  job.pDriverName = Utf8ToWideNoThrow(defaults.makeAndModel);
  job.pStatus = Utf8ToWideNoThrow(StringOf(a.Get("job-printer-state-message")));
  ipp_attribute_t* state = a.Get("job-state");
  const int jobState = state ? ippGetInteger(state, 0) : 0;
  job.Status = JobStatusFromIpp(jobState, StringsOf(a.Get("job-state-reasons")),
                                StringsOf(a.Get("job-printer-state-reasons")));
  // A job made with Create-Job has no document until its Send-Document has ended; until then it
  // looks like any held job, with nothing to print.
  ipp_attribute_t* documents = a.Get("number-of-documents");
  if (documents && ippGetInteger(documents, 0) < 1 && jobState < kIppJobCanceled) job.Status |= JOB_STATUS_SPOOLING;
  if (documents) job.Documents = static_cast<uint32_t>(std::max(0, ippGetInteger(documents, 0)));
  // Page ranges are applied by the filters: a raw document, or any on a raw queue, prints whole.
  const bool unfiltered = StringOf(a.Get("document-format")) == "application/vnd.cups-raw" ||
                          defaults.makeAndModel == "Local Raw Printer";
  if (ipp_attribute_t* ranges = unfiltered ? nullptr : a.Get("page-ranges")) {
    for (int i = 0; i < ippGetCount(ranges); ++i) {
      int upper = 0;
      const int lower = ippGetRange(ranges, i, &upper);
      if (lower >= 1 && upper >= lower) job.PageRanges.emplace_back(lower, upper);
    }
  }
  job.pJobUuid = Utf8ToWideNoThrow(StringOf(a.Get("job-uuid")));
  job.pHoldUntil = Utf8ToWideNoThrow(StringOf(a.Get("job-hold-until")));
  if (ipp_attribute_t* p = a.Get("job-priority")) job.Priority = static_cast<uint32_t>(ippGetInteger(p, 0));
  if (ipp_attribute_t* t = a.Get("time-at-creation")) job.Submitted = UtcSystemTime(ippGetInteger(t, 0));
  if (ipp_attribute_t* k = a.Get("job-k-octets")) job.Size = static_cast<uint32_t>(ippGetInteger(k, 0)) * 1024u;
  ipp_attribute_t* pages = a.Get("job-impressions");
  if (!pages) pages = a.Get("job-media-sheets");
  if (pages) job.TotalPages = static_cast<uint32_t>(std::max(0, ippGetInteger(pages, 0)));
  if (ipp_attribute_t* done = a.Get("job-impressions-completed"))
    job.PagesPrinted = static_cast<uint32_t>(std::max(0, ippGetInteger(done, 0)));

  // What a job prints is decided by every option its filters get: a change of any is a change
  // of the job. In name order, so that two listings of one job give the same text.
  for (const auto& [name, attr] : a.values) {
    std::string value;
    if (withOptions && IsFilterOption(name) && OptionValue(attr, value)) job.PrintOptions += name + "=" + value + "\n";
  }

  devMode = DEVMODEW{};
  std::string media = StringOf(a.Get("media"));
  if (media.empty()) media = defaults.media;
  if (!media.empty()) MediaToDevmode(media, devMode);
  ipp_attribute_t* copies = a.Get("copies");
  int copyCount = copies ? ippGetInteger(copies, 0) : defaults.copies;
  if (copyCount > 0) {
    devMode.dmCopies = static_cast<int16_t>(std::min(copyCount, 32767));
    devMode.dmFields |= DM_COPIES;
  }
  std::string sides = StringOf(a.Get("sides"));
  if (int16_t duplex = DuplexFromSides(sides.empty() ? defaults.sides : sides)) {
    devMode.dmDuplex = duplex;
    devMode.dmFields |= DM_DUPLEX;
  }
  std::string color = StringOf(a.Get("print-color-mode"));
  if (int16_t c = ColorFromColorMode(color.empty() ? defaults.colorMode : color)) {
    devMode.dmColor = c;
    devMode.dmFields |= DM_COLOR;
  }
  hasDevMode = devMode.dmFields != 0;
}

}  // namespace

// The queues' defaults read for OpenPrinter and GetJobSettings, with when. A read that began
// before ForgetDefaults is not kept: it may hold what the change replaced.
struct CupsDefaultsCache {
  struct Entry {
    PrinterDefaults defaults;
    std::chrono::steady_clock::time_point read;
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;  // by queue; under mutex
  uint64_t generation = 0;               // ForgetDefaults calls; under mutex
};

namespace {

// The queue's defaults read less than defaultsMaxAge ago and not forgotten since; generation is
// for KeepDefaults.
bool KeptDefaults(CupsSpooler& spooler, const std::string& queue, PrinterDefaults& defaults, uint64_t& generation) {
  CupsDefaultsCache& cache = spooler.DefaultsCache();
  std::lock_guard lock(cache.mutex);
  generation = cache.generation;
  auto it = cache.entries.find(queue);
  if (it == cache.entries.end() || std::chrono::steady_clock::now() - it->second.read >= spooler.options().defaultsMaxAge)
    return false;
  defaults = it->second.defaults;
  return true;
}

void KeepDefaults(CupsSpooler& spooler, const std::string& queue, const PrinterDefaults& defaults,
                  std::chrono::steady_clock::time_point read, uint64_t generation) {
  CupsDefaultsCache& cache = spooler.DefaultsCache();
  std::lock_guard lock(cache.mutex);
  if (cache.generation == generation) cache.entries[queue] = CupsDefaultsCache::Entry{defaults, read};
}

}  // namespace

// ---- connections

struct CupsSpooler::Connection {
  explicit Connection(CupsSpooler& owner) : owner(owner) {}
  CupsSpooler& owner;
  http_t* http = nullptr;
  std::chrono::steady_clock::time_point lastUsed;
  std::chrono::steady_clock::time_point deadline;
  ~Connection() {
    if (http) httpClose(http);
    owner.Closed();
  }
  // Starts the clock of one request (or of one document read or written).
  void Arm(std::chrono::seconds timeout) { deadline = std::chrono::steady_clock::now() + timeout; }
};

namespace {

// Asked by libcups whenever a wait has lasted a second: go on until the request's deadline.
int BeforeDeadline(http_t*, void* data) {
  auto* c = static_cast<CupsSpooler::Connection*>(data);
  return std::chrono::steady_clock::now() < c->deadline ? 1 : 0;
}

}  // namespace

CupsSpooler::CupsSpooler(CupsSpoolerOptions options)
    : options_(std::move(options)), defaults_(std::make_shared<CupsDefaultsCache>()) {}

void CupsSpooler::ForgetDefaults() {
  {
    std::lock_guard lock(defaults_->mutex);
    defaults_->entries.clear();
    ++defaults_->generation;
  }
  std::lock_guard lock(ppdMutex_);
  ppds_.clear();
}

QueueEventListener* CupsSpooler::AcquireEvents() {
  if (options_.notifier.empty()) return nullptr;
  std::lock_guard lock(eventsMutex_);
  if (eventUsers_ == 0) {
    eventPath_ = options_.eventSocket.empty() ? DefaultQueueEventSocket() : options_.eventSocket;
    auto listener = std::make_unique<QueueEventListener>();
    eventError_ = eventPath_.empty() ? ENOENT : listener->Start(eventPath_);
    if (eventError_ != 0) return nullptr;
    events_ = std::move(listener);
  }
  ++eventUsers_;
  return events_.get();
}

void CupsSpooler::ReleaseEvents() {
  std::lock_guard lock(eventsMutex_);
  if (eventUsers_ == 0 || --eventUsers_ > 0) return;
  events_.reset();  // stopped under the lock: the next user's listener finds its socket free
}

int CupsSpooler::BeginNotifications(std::string& endpoint) {
  endpoint.clear();
  if (options_.notifier.empty()) return 0;
  const bool acquired = AcquireEvents() != nullptr;
  std::lock_guard lock(eventsMutex_);
  endpoint = eventPath_;
  if (!acquired) return eventError_ != 0 ? eventError_ : EIO;
  if (notificationsHeld_) {
    --eventUsers_;  // one hold at a time; events_ stays, the earlier hold keeps it
    return 0;
  }
  notificationsHeld_ = true;
  return 0;
}

void CupsSpooler::EndNotifications() {
  {
    std::lock_guard lock(eventsMutex_);
    if (!notificationsHeld_) return;
    notificationsHeld_ = false;
  }
  ReleaseEvents();
}

CupsSpooler::~CupsSpooler() {
  std::vector<std::unique_ptr<Connection>> pool;
  {
    std::lock_guard lock(poolMutex_);
    pool.swap(pool_);
  }
}

std::unique_ptr<CupsSpooler::Connection> CupsSpooler::Connect(int& error) {
  error = 0;
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  {
    std::unique_lock lock(poolMutex_);
    for (;;) {
      while (!pool_.empty()) {
        std::unique_ptr<Connection> c = std::move(pool_.back());
        pool_.pop_back();
        if (std::chrono::steady_clock::now() - c->lastUsed < kIdleReuse) {
          c->Arm(options_.timeout);
          return c;
        }
        lock.unlock();
        c.reset();  // closed outside the lock: Closed() takes it
        lock.lock();
      }
      if (open_ < std::max<size_t>(1, options_.maxConnections)) break;
      if (connectionFree_.wait_until(lock, deadline) == std::cv_status::timeout && pool_.empty() &&
          open_ >= std::max<size_t>(1, options_.maxConnections)) {
        error = ECONNREFUSED;
        return nullptr;
      }
    }
    ++open_;
  }
  std::string host = options_.server.empty() ? cupsServer() : options_.server;
  int port = options_.port > 0 ? options_.port : ippPort();
  auto c = std::make_unique<Connection>(*this);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout).count());
  c->http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, ms, nullptr);
  if (!c->http) {
    error = ECONNREFUSED;
    return nullptr;
  }
  httpSetTimeout(c->http, 1.0, BeforeDeadline, c.get());
  c->Arm(options_.timeout);
  return c;
}

void CupsSpooler::Closed() {
  {
    std::lock_guard lock(poolMutex_);
    if (open_ > 0) --open_;
  }
  connectionFree_.notify_one();
}

void CupsSpooler::Release(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  connection->lastUsed = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(poolMutex_);
    if (pool_.size() < kPoolSize) {
      pool_.push_back(std::move(connection));
      connectionFree_.notify_one();
      return;
    }
  }
  connection.reset();
}

namespace {

// One request and its response; the request is consumed. The connection goes back to the pool
// when the scheduler answered.
int Ask(CupsSpooler& spooler, ipp_t* request, IppPtr& response) {
  int error = 0;
  std::unique_ptr<CupsSpooler::Connection> c = spooler.Connect(error);
  if (!c) {
    ippDelete(request);
    return error;
  }
  response.reset(cupsDoRequest(c->http, request, "/"));
  ipp_status_t status = response ? ippGetStatusCode(response.get()) : cupsLastError();
  if (response) spooler.Release(std::move(c));
  return ErrnoFromIpp(status);
}

// Asks for the printer's name and defaults: ENOENT when the scheduler has no such queue.
int ReadPrinter(CupsSpooler& spooler, const std::string& queue, IppPtr& response) {
  if (!IsCupsQueueName(queue)) return ENOENT;
  ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  AddRequested(request, {"printer-name", "printer-state", "printer-state-reasons", "printer-make-and-model",
                         "printer-location", "printer-info", "queued-job-count", "job-hold-until-default",
                         "media-default", "sides-default", "print-color-mode-default", "copies-default",
                         "device-uri", "printer-type"});
  return Ask(spooler, request, response);
}

// The printer's defaults alone: ENOENT when the scheduler has no such queue.
int ReadDefaults(CupsSpooler& spooler, const std::string& queue, IppPtr& response) {
  if (!IsCupsQueueName(queue)) return ENOENT;
  ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
  AddRequested(request, {"media-default", "sides-default", "print-color-mode-default", "copies-default",
                         "printer-make-and-model", "printer-type"});
  return Ask(spooler, request, response);
}

PrinterDefaults DefaultsOf(ipp_t* printer) {
  PrinterDefaults d;
  d.media = StringOf(ippFindAttribute(printer, "media-default", IPP_TAG_ZERO));
  d.sides = StringOf(ippFindAttribute(printer, "sides-default", IPP_TAG_KEYWORD));
  d.colorMode = StringOf(ippFindAttribute(printer, "print-color-mode-default", IPP_TAG_KEYWORD));
  d.makeAndModel = StringOf(ippFindAttribute(printer, "printer-make-and-model", IPP_TAG_TEXT));
  if (ipp_attribute_t* c = ippFindAttribute(printer, "copies-default", IPP_TAG_INTEGER)) d.copies = ippGetInteger(c, 0);
  if (ipp_attribute_t* t = ippFindAttribute(printer, "printer-type", IPP_TAG_ENUM))
    d.isClass = (ippGetInteger(t, 0) & CUPS_PRINTER_CLASS) != 0;
  return d;
}

// The queue's defaults kept from a read of less than defaultsMaxAge ago, else read with `read`
// (and kept unless the queues changed meanwhile).
int QueueDefaults(CupsSpooler& spooler, const std::string& queue,
                  int (*read)(CupsSpooler&, const std::string&, IppPtr&), PrinterDefaults& defaults) {
  uint64_t generation = 0;
  if (KeptDefaults(spooler, queue, defaults, generation)) return 0;
  const auto readAt = std::chrono::steady_clock::now();
  IppPtr response;
  if (int rc = read(spooler, queue, response)) return rc;
  defaults = DefaultsOf(response.get());
  KeepDefaults(spooler, queue, defaults, readAt, generation);
  return 0;
}

// The scheduler's events of a queue (or of the server) for one watch: a pull subscription
// (ippget) polled with Get-Notifications, and beside it a push subscription whose notifier wakes
// the watch at once (QueueEvents.h). While the push works the pull is only a safety net, polled
// at safetyPollInterval; where the push is refused, or events come that the push never brought,
// the pull is polled at pollInterval, so a watch is never slower than without the push.
class Subscription {
 public:
  Subscription(CupsSpooler& spooler, std::string queue, std::vector<const char*> events)
      : spooler_(spooler), queue_(std::move(queue)), events_(std::move(events)) {}
  ~Subscription() {
    DropPush();
    if (id_ > 0) Cancel(id_);
  }

  int Create() {
    const int rc = Subscribe(nullptr, id_);
    if (rc) return rc;
    sequence_ = 0;
    renewAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(kLeaseSeconds / 2);
    MakePush();
    nextPoll_ = std::chrono::steady_clock::now() + Interval();
    return 0;
  }

  // Pushes that come while the caller lists the jobs wake the next Wait once.
  bool Wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    if (first_) {
      first_ = false;
      return true;
    }
    // Without a working push every Wait begins with a poll, as it always did.
    if (!PushTrusted()) nextPoll_ = std::min(nextPoll_, std::chrono::steady_clock::now());
    std::unique_lock lock(mutex_);
    for (;;) {
      if (woken_) {
        woken_ = false;
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (pushes_ != pushesSeen_) {
        pushesSeen_ = pushes_;
        lock.unlock();
        PushWorks();
        return true;
      }
      if (now >= nextPoll_) {
        lock.unlock();
        bool changed = false;
        const bool answered = Poll(changed);
        // A scheduler that did not answer (restarting: the push is gone with it) is tried
        // again soon.
        nextPoll_ = std::chrono::steady_clock::now() + (answered ? Interval() : spooler_.options().pollInterval);
        lock.lock();
        if (answered && changed) {
          pushesSeen_ = pushes_;  // what they told is in the listing that follows
          return true;
        }
        continue;
      }
      if (now >= end) return false;
      wake_.wait_until(lock, std::min(end, nextPoll_), [&] { return woken_ || pushes_ != pushesSeen_; });
    }
  }

  void Wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    wake_.notify_all();
  }

 private:
  bool PushTrusted() const { return pushId_ > 0 && pushTrusted_ && !pushSuspect_; }

  // How long until the next Get-Notifications.
  std::chrono::milliseconds Interval() const {
    return PushTrusted() ? spooler_.options().safetyPollInterval : spooler_.options().pollInterval;
  }

  // Makes a subscription of the watch's events: a pull one, or a push one to `recipient`.
  int Subscribe(const char* recipient, int& id) {
    ipp_t* request = NewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, queue_);
    if (recipient)
      ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr, recipient);
    else
      ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", static_cast<int>(events_.size()),
                  nullptr, events_.data());
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", kLeaseSeconds);
    IppPtr response;
    if (int rc = Ask(spooler_, request, response)) return rc;
    ipp_attribute_t* found = ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    if (!found) return EIO;
    id = ippGetInteger(found, 0);
    return 0;
  }

  void Cancel(int id) {
    ipp_t* request = NewRequest(IPP_OP_CANCEL_SUBSCRIPTION, queue_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    IppPtr response;
    Ask(spooler_, request, response);
  }

  // A push subscription anew, where the scheduler takes one (a scheduler without our notifier
  // refuses the recipient's scheme): then the pull alone is polled at pollInterval.
  void MakePush() {
    DropPush();
    QueueEventListener* events = spooler_.AcquireEvents();
    if (!events) return;
    int id = 0;
    if (Subscribe(events->RecipientUri(spooler_.options().notifier).c_str(), id) != 0) {
      spooler_.ReleaseEvents();
      return;
    }
    listener_ = events;
    pushId_ = id;
    events->Watch(pushId_, [this] { Pushed(); });
    pushTrusted_ = true;
    pushSuspect_ = false;
  }

  void DropPush() {
    if (pushId_ <= 0) return;
    listener_->Forget(pushId_);
    Cancel(pushId_);
    spooler_.ReleaseEvents();
    listener_ = nullptr;
    pushId_ = 0;
  }

  // On the listener's thread.
  void Pushed() {
    std::lock_guard lock(mutex_);
    ++pushes_;
    wake_.notify_all();
  }

  void PushWorks() {
    pushTrusted_ = true;
    pushSuspect_ = false;
  }

  // After a Get-Notifications: events the push did not bring since the last poll make it
  // suspect (the pull is polled at pollInterval); still none a while later, it is no longer
  // trusted until it brings one.
  void CheckPush(bool changed) {
    if (pushId_ <= 0) return;
    uint64_t pushes = 0;
    {
      std::lock_guard lock(mutex_);
      pushes = pushes_;
    }
    const bool pushed = pushes != pushesAtPoll_;
    pushesAtPoll_ = pushes;
    if (pushed) return PushWorks();
    if (!changed || !pushTrusted_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!pushSuspect_) {
      pushSuspect_ = true;
      suspectSince_ = now;
    } else if (now - suspectSince_ >= kPushGrace) {
      pushTrusted_ = false;
      pushSuspect_ = false;
    }
  }

  // One Get-Notifications: true when the scheduler answered; `changed` when it had events, or
  // when the subscription had to be made anew (what happened meanwhile is unknown).
  bool Poll(bool& changed) {
    changed = false;
    if (id_ <= 0 || lost_) {
      if (Create() != 0) {
        lost_ = true;
        return false;
      }
      lost_ = false;
      changed = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= renewAt_) Renew();
    ipp_t* request = NewRequest(IPP_OP_GET_NOTIFICATIONS, queue_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", sequence_ + 1);
    IppPtr response;
    int rc = Ask(spooler_, request, response);
    if (rc) {
      // A subscription the scheduler forgot (restart, lease) is made anew at the next poll.
      lost_ = true;
      id_ = rc == ENOENT ? 0 : id_;
      return false;
    }
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr; attr = ippNextAttribute(response.get())) {
      const char* name = ippGetName(attr);
      if (!name || ippGetGroupTag(attr) != IPP_TAG_EVENT_NOTIFICATION) continue;
      if (std::strcmp(name, "notify-sequence-number") == 0) {
        sequence_ = std::max(sequence_, ippGetInteger(attr, 0));
        changed = true;
      }
    }
    CheckPush(changed);
    return true;
  }

  bool RenewOne(int id) {
    ipp_t* request = NewRequest(IPP_OP_RENEW_SUBSCRIPTION, queue_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", kLeaseSeconds);
    IppPtr response;
    return Ask(spooler_, request, response) == 0;
  }

  void Renew() {
    if (!RenewOne(id_)) return;
    renewAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(kLeaseSeconds / 2);
    // A push subscription the scheduler forgot is made anew.
    if (pushId_ > 0 && !RenewOne(pushId_)) MakePush();
  }

  CupsSpooler& spooler_;
  std::string queue_;  // empty: the server's events
  std::vector<const char*> events_;
  int id_ = 0;  // the pull subscription
  int sequence_ = 0;
  bool first_ = true;
  bool lost_ = false;
  std::chrono::steady_clock::time_point renewAt_;
  std::chrono::steady_clock::time_point nextPoll_;
  // The push subscription: 0 when there is none.
  int pushId_ = 0;
  QueueEventListener* listener_ = nullptr;  // acquired while pushId_ > 0
  bool pushTrusted_ = false;  // its events come: the pull is the safety net only
  bool pushSuspect_ = false;  // events came that it did not bring, since suspectSince_
  std::chrono::steady_clock::time_point suspectSince_;
  uint64_t pushesAtPoll_ = 0;  // pushes_ at the last Get-Notifications
  uint64_t pushesSeen_ = 0;    // pushes_ at the last Wait that returned on one; under mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;  // under mutex_
  uint64_t pushes_ = 0;  // events the notifier brought; under mutex_
};

class CupsPrinter;

class CupsJobWatch : public JobChangeWatch {
 public:
  CupsJobWatch(CupsSpooler& spooler, CupsPrinter& printer, const std::string& queue)
      : printer_(printer),
        subscription_(spooler, queue,
                      // A change of the queue itself (its device, driver, options) wakes the
                      // watch too: its watcher puts back what it set up.
                      {"job-created", "job-completed", "job-state-changed", "job-config-changed", "job-progress",
                       "printer-modified"}) {}
  int Start() { return subscription_.Create(); }
  bool Wait(std::chrono::milliseconds timeout) override { return subscription_.Wait(timeout); }
  void Wake() override { subscription_.Wake(); }
  int Fetch(std::vector<JobNotifyData>& data) override;

 private:
  CupsPrinter& printer_;
  Subscription subscription_;
};

class CupsPrinter : public SpoolerPrinter {
 public:
  CupsPrinter(CupsSpooler& spooler, std::u16string name, std::string queue, PrinterDefaults defaults)
      : spooler_(spooler), name_(std::move(name)), queue_(std::move(queue)), defaults_(std::move(defaults)) {}

  const std::u16string& Name() const override { return name_; }

  int GetPrinter(PrinterInfo& info) override {
    IppPtr response;
    if (int rc = ReadPrinter(spooler_, queue_, response)) return rc;
    ipp_t* p = response.get();
    info = PrinterInfo{};
    info.Name = Utf8ToWideNoThrow(StringOf(ippFindAttribute(p, "printer-name", IPP_TAG_NAME)));
    info.DriverName = Utf8ToWideNoThrow(StringOf(ippFindAttribute(p, "printer-make-and-model", IPP_TAG_TEXT)));
    info.Location = Utf8ToWideNoThrow(StringOf(ippFindAttribute(p, "printer-location", IPP_TAG_TEXT)));
    info.Comment = Utf8ToWideNoThrow(StringOf(ippFindAttribute(p, "printer-info", IPP_TAG_TEXT)));
    ipp_attribute_t* state = ippFindAttribute(p, "printer-state", IPP_TAG_ENUM);
    info.Status = PrinterStatusFromIpp(state ? ippGetInteger(state, 0) : 0,
                                       StringsOf(ippFindAttribute(p, "printer-state-reasons", IPP_TAG_KEYWORD)));
    if (ipp_attribute_t* n = ippFindAttribute(p, "queued-job-count", IPP_TAG_INTEGER))
      info.Jobs = static_cast<uint32_t>(std::max(0, ippGetInteger(n, 0)));
    info.HoldNewJobsUntil = StringOf(ippFindAttribute(p, "job-hold-until-default", IPP_TAG_ZERO));
    info.HoldsNewJobs = info.HoldNewJobsUntil == "indefinite";
    std::string device = StringOf(ippFindAttribute(p, "device-uri", IPP_TAG_URI));
    std::string original, gate;
    // A gated queue's jobs wait at the gate for their release.
    if (SplitPrintGateDeviceUri(device, original, gate)) {
      device = original;
      info.HoldsNewJobs = true;
      info.GateSocket = gate;
    }
    info.DeviceUri = Utf8ToWideNoThrow(device);
    return 0;
  }

  bool CanGateDevice() const override { return true; }
  bool IsClass() const override { return defaults_.isClass; }

  int SetHoldDefault(const char* until) {
    // The scheduler refuses CUPS-Add-Modify-Printer for a class.
    ipp_t* request = defaults_.isClass ? NewRequest(IPP_OP_CUPS_ADD_MODIFY_CLASS, queue_, true)
                                       : NewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue_);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-hold-until-default", nullptr, until);
    IppPtr response;
    return Ask(spooler_, request, response);
  }

  int GateDevice(const std::string& gateSocket) override {
    // A class has no device of its own: its jobs print on its printers' devices, which their
    // own watchers gate.
    if (defaults_.isClass) return 0;
    IppPtr printer;
    if (int rc = ReadPrinter(spooler_, queue_, printer)) return rc;
    std::string device = StringOf(ippFindAttribute(printer.get(), "device-uri", IPP_TAG_URI));
    std::string original, gate;
    if (SplitPrintGateDeviceUri(device, original, gate)) {
      if (gate == gateSocket) return 0;
      device = original;  // gated for another socket: the same original, this gate
    }
    if (DeviceUriScheme(device).empty()) return EINVAL;
    ipp_t* request = NewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue_);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr,
                 PrintGateDeviceUri(device, gateSocket).c_str());
    IppPtr response;
    return Ask(spooler_, request, response);
  }

  int HoldNewJobs() override { return SetHoldDefault("indefinite"); }

  // A job held "indefinite" on arrival takes further documents until it is released, and the
  // scheduler shows no sign of whether more are coming; one it does not hold is shown as
  // "job-incoming" until its last document, then started (and kept at the gate's door). A class's jobs
  // print on its printers, which need not all be gated: a class keeps holding them on arrival.
  int HoldNewJobsAtGate() override { return SetHoldDefault(defaults_.isClass ? "indefinite" : "no-hold"); }

  int EnumJobs(std::vector<JOB_INFO_2W>& jobs) override {
    std::vector<std::pair<JOB_INFO_2W, std::optional<DEVMODEW>>> full;
    if (int rc = ListJobs(full)) return rc;
    jobs.clear();
    for (auto& [job, dev] : full) jobs.push_back(std::move(job));
    return 0;
  }

  // Every unfinished job of the queue with its device settings, in queue order; a class's job
  // that prints here is the class's, not this queue's.
  int ListJobs(std::vector<std::pair<JOB_INFO_2W, std::optional<DEVMODEW>>>& jobs) {
    ipp_t* request = NewRequest(IPP_OP_GET_JOBS, queue_);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    AddRequested(request, kJobAttributes);
    IppPtr response;
    if (int rc = Ask(spooler_, request, response)) return rc;
    jobs.clear();
    uint32_t position = 0;
    for (const JobAttributes& a : SplitJobs(response.get())) {
      if (!JobOfQueue(a.Get("job-printer-uri"), queue_)) continue;
      JOB_INFO_2W job;
      DEVMODEW dev;
      bool hasDev = false;
      FillJob(a, queue_, defaults_, job, dev, hasDev);
      job.Position = ++position;
      jobs.emplace_back(std::move(job), hasDev ? std::optional<DEVMODEW>(dev) : std::nullopt);
    }
    return 0;
  }

  int GetJob(uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode) override {
    IppPtr response;
    if (int rc = ReadJob(jobId, response)) return rc;
    std::vector<JobAttributes> found = SplitJobs(response.get());
    if (found.empty()) return EIO;
    DEVMODEW dev;
    bool hasDev = false;
    FillJob(found.front(), queue_, defaults_, job, dev, hasDev, true);
    job.pDevMode = nullptr;
    if (devMode && hasDev) {
      *devMode = dev;
      job.pDevMode = devMode;
    }
    return 0;
  }

  int SetJob(uint32_t jobId, JobControl control) override {
    ipp_op_t op = control == JobControl::Pause    ? IPP_OP_HOLD_JOB
                  : control == JobControl::Resume ? IPP_OP_RELEASE_JOB
                                                  : IPP_OP_CANCEL_JOB;
    ipp_t* request = NewRequest(op, queue_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
    if (op == IPP_OP_HOLD_JOB)
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    IppPtr response;
    int rc = Ask(spooler_, request, response);
    if (rc == ENOENT) return EINVAL;
    if (rc != EINVAL) return rc;
    // Not possible in the job's state: a release of a job that is not held, or a hold of a job
    // that is held already, leaves the job as asked.
    int state = 0;
    if (JobState(jobId, state) != 0) return EINVAL;
    if (control == JobControl::Resume && state != kIppJobHeld && state < kIppJobCanceled) return 0;
    if (control == JobControl::Pause && state == kIppJobHeld) return 0;
    return EINVAL;
  }

  int ReleaseJob(uint32_t jobId, const std::u16string& holdUntil) override {
    const std::string until = WideToUtf8NoThrow(holdUntil);
    if (until.empty() || until == "no-hold" || until == "indefinite" || !ValidHoldUntil(until))
      return SetJob(jobId, JobControl::Resume);
    // The submitter's own later time: the scheduler releases the job itself when it comes.
    ipp_t* request = NewRequest(IPP_OP_SET_JOB_ATTRIBUTES, queue_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, until.c_str());
    IppPtr response;
    int rc = Ask(spooler_, request, response);
    return rc == ENOENT ? EINVAL : rc;
  }

  int WatchJobs(std::unique_ptr<JobChangeWatch>& watch) override {
    // The scheduler tells most events of a class's job (its start, its return to held, its end,
    // a cancel while it is held) to the class's printer it gives the job to, not to the class:
    // a class watches the server's job events.
    auto w = std::make_unique<CupsJobWatch>(spooler_, *this, defaults_.isClass ? std::string() : queue_);
    if (int rc = w->Start()) return rc;
    watch = std::move(w);
    return 0;
  }

 private:
  // The job's attributes; EINVAL when it is not a job of this queue.
  int ReadJob(uint32_t jobId, IppPtr& response) {
    ipp_t* request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, queue_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
    AddRequested(request, {"all"});
    int rc = Ask(spooler_, request, response);
    if (rc == ENOENT) return EINVAL;
    if (rc) return rc;
    if (!JobOfQueue(ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI), queue_)) return EINVAL;
    return 0;
  }

  int JobState(uint32_t jobId, int& state) {
    IppPtr response;
    if (int rc = ReadJob(jobId, response)) return rc;
    ipp_attribute_t* s = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    if (!s) return EIO;
    state = ippGetInteger(s, 0);
    return 0;
  }

  CupsSpooler& spooler_;
  std::u16string name_;
  std::string queue_;
  PrinterDefaults defaults_;
};

int CupsJobWatch::Fetch(std::vector<JobNotifyData>& data) {
  std::vector<std::pair<JOB_INFO_2W, std::optional<DEVMODEW>>> jobs;
  if (int rc = printer_.ListJobs(jobs)) return rc;
  data.clear();
  for (const auto& [job, dev] : jobs) {
    auto fields = JobNotifyFields(job, dev ? &*dev : nullptr);
    data.insert(data.end(), fields.begin(), fields.end());
  }
  return 0;
}

class CupsPrinterWatch : public PrinterChangeWatch {
 public:
  explicit CupsPrinterWatch(CupsSpooler& spooler)
      : spooler_(spooler), subscription_(spooler, "", {"printer-added", "printer-deleted", "printer-modified"}) {}
  int Start() { return subscription_.Create(); }
  // A queue added, changed or deleted: the defaults kept for the print gate's reads go.
  bool Wait(std::chrono::milliseconds timeout) override {
    const bool changed = subscription_.Wait(timeout);
    if (changed) spooler_.ForgetDefaults();
    return changed;
  }
  void Wake() override { subscription_.Wake(); }
  int Fetch(std::vector<std::u16string>& names) override { return spooler_.EnumPrinters(names); }

 private:
  CupsSpooler& spooler_;
  Subscription subscription_;
};

// The formats CUPS gives the banner pages it adds to a job as documents of their own (its own
// banners, and the PDF ones of Debian's filters).
bool IsBannerFormat(const std::string& format) {
  return format == "application/vnd.cups-banner" || format == "application/vnd.cups-pdf-banner";
}

// The documents of one job, read one after the other through CUPS-Get-Document; the banner
// pages CUPS added are not the job's own and are left out.
class CupsReader : public SpoolDataReader {
 public:
  // only: that document alone (1 for the first); 0: all of them.
  CupsReader(CupsSpooler& spooler, std::string queue, uint32_t jobId, int documents, int only = 0)
      : spooler_(spooler), queue_(std::move(queue)), jobId_(jobId), documents_(only ? only : documents),
        next_(only ? only : 1) {}

  // Opens the first document now: ENODATA for a banner page.
  int OpenNow() {
    if (next_ > documents_) return EINVAL;
    return OpenDocument(next_++);
  }

  int Read(void* buffer, size_t size, size_t& read) override {
    read = 0;
    while (size > 0) {
      if (!connection_) {
        if (next_ > documents_) return 0;
        int rc = OpenDocument(next_++);
        if (rc == ENODATA) continue;
        if (rc) return rc;
      }
      ssize_t n = cupsReadResponseData(connection_->http, static_cast<char*>(buffer), size);
      if (n > 0) {
        read = static_cast<size_t>(n);
        return 0;
      }
      bool failed = n < 0 || std::chrono::steady_clock::now() >= connection_->deadline;
      // A document read to its end leaves the connection ready for the next request: pooled,
      // it keeps its login, and the scheduler does not accept and log in one more.
      if (!failed && httpGetState(connection_->http) == HTTP_STATE_WAITING &&
          httpGetKeepAlive(connection_->http) != HTTP_KEEPALIVE_OFF)
        spooler_.Release(std::move(connection_));
      connection_.reset();
      if (failed) return EIO;
    }
    return 0;
  }

 private:
  int OpenDocument(int number) {
    int error = 0;
    connection_ = spooler_.Connect(error);
    if (!connection_) return error;
    IppPtr request(NewRequest(IPP_OP_CUPS_GET_DOCUMENT, queue_));
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId_));
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", number);
    // A scheduler that asks who is reading (its policy wants an authenticated user for
    // CUPS-Get-Document) answers 401 first; libcups then has the credentials for the next try.
    // The login it took last time goes with the first try, so that it is asked only when that
    // login no longer holds (a new local certificate).
    if (const std::string login = spooler_.DocumentLogin(); !login.empty()) {
      const size_t space = login.find(' ');
      if (space != std::string::npos)
        httpSetAuthString(connection_->http, login.substr(0, space).c_str(), login.c_str() + space + 1);
    }
    IppPtr response;
    for (int attempt = 0; attempt < 3 && !response; ++attempt) {
      const http_status_t sent = cupsSendRequest(connection_->http, request.get(), "/", 0);
      if (sent != HTTP_STATUS_CONTINUE && sent != HTTP_STATUS_OK) {
        if (httpGetStatus(connection_->http) == HTTP_STATUS_UNAUTHORIZED) continue;
        connection_.reset();
        return ErrnoFromIpp(cupsLastError()) ? ErrnoFromIpp(cupsLastError()) : EIO;
      }
      response.reset(cupsGetResponse(connection_->http, "/"));
      if (!response && httpGetStatus(connection_->http) != HTTP_STATUS_UNAUTHORIZED) break;
    }
    ipp_status_t status = response ? ippGetStatusCode(response.get()) : cupsLastError();
    if (int rc = ErrnoFromIpp(status)) {
      connection_.reset();
      return rc == ENOENT ? EINVAL : rc;
    }
    if (!response) {
      connection_.reset();
      return EACCES;
    }
    if (const char* login = httpGetAuthString(connection_->http); login && *login) spooler_.KeepDocumentLogin(login);
    format_ = StringOf(ippFindAttribute(response.get(), "document-format", IPP_TAG_MIMETYPE));
    if (IsBannerFormat(format_)) {
      connection_.reset();
      return ENODATA;
    }
    return 0;
  }

 public:
  std::string Format() const override { return format_; }

 private:
  std::string format_;  // of the document being read

  CupsSpooler& spooler_;
  std::string queue_;
  uint32_t jobId_;
  int documents_;
  int next_ = 1;
  std::unique_ptr<CupsSpooler::Connection> connection_;  // of the document being read
};

class CupsDocument : public RawPrintDocument {
 public:
  CupsDocument(CupsSpooler& spooler, std::string queue, uint32_t jobId)
      : spooler_(spooler), queue_(std::move(queue)), jobId_(jobId) {}

  int Begin(const std::string& document) {
    int error = 0;
    connection_ = spooler_.Connect(error);
    if (!connection_) return error;
    if (cupsStartDocument(connection_->http, queue_.c_str(), static_cast<int>(jobId_), document.c_str(),
                          CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
      connection_.reset();
      return EIO;
    }
    return 0;
  }

  uint32_t JobId() const override { return jobId_; }

  int WritePrinter(const void* data, size_t size, size_t& written) override {
    written = 0;
    if (!connection_ || ended_) return EINVAL;
    connection_->Arm(spooler_.options().timeout);
    if (size && cupsWriteRequestData(connection_->http, static_cast<const char*>(data), size) != HTTP_STATUS_CONTINUE)
      return EIO;
    written = size;
    return 0;
  }

  int EndDocPrinter() override {
    if (!connection_ || ended_) return EINVAL;
    connection_->Arm(spooler_.options().timeout);
    ipp_status_t status = cupsFinishDocument(connection_->http, queue_.c_str());
    int rc = ErrnoFromIpp(status);
    if (rc) return rc;
    ended_ = true;
    spooler_.Release(std::move(connection_));
    return 0;
  }

 private:
  CupsSpooler& spooler_;
  std::string queue_;
  uint32_t jobId_;
  bool ended_ = false;
  std::unique_ptr<CupsSpooler::Connection> connection_;
};

}  // namespace

int CupsSpooler::EnumPrinters(std::vector<std::u16string>& names) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  AddRequested(request, {"printer-name"});
  IppPtr response;
  int rc = Ask(*this, request, response);
  // A scheduler without printers answers "not found".
  if (rc == ENOENT) {
    names.clear();
    return 0;
  }
  if (rc) return rc;
  names.clear();
  for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr; attr = ippNextAttribute(response.get())) {
    const char* name = ippGetName(attr);
    if (name && std::strcmp(name, "printer-name") == 0) names.push_back(Utf8ToWideNoThrow(StringOf(attr)));
  }
  return 0;
}

int CupsSpooler::OpenPrinter(const std::u16string& name, std::unique_ptr<SpoolerPrinter>& printer) {
  std::string queue = QueueName(name);
  if (!IsCupsQueueName(queue)) return ENOENT;
  // Each job's road opens its queue: within defaultsMaxAge of a read, and with no change seen
  // since, the queue is there with those defaults.
  PrinterDefaults defaults;
  if (int rc = QueueDefaults(*this, queue, ReadPrinter, defaults)) return rc;
  printer = std::make_unique<CupsPrinter>(*this, name, queue, std::move(defaults));
  return 0;
}

int CupsSpooler::OpenJobForRead(const std::u16string& printer, uint32_t jobId,
                                std::unique_ptr<SpoolDataReader>& reader) {
  std::string queue = QueueName(printer);
  if (!IsCupsQueueName(queue)) return ENOENT;
  ipp_t* request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, queue);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
  AddRequested(request, {"job-printer-uri", "number-of-documents", "job-state"});
  IppPtr response;
  int rc = Ask(*this, request, response);
  if (rc == ENOENT) return EINVAL;
  if (rc) return rc;
  if (!JobOfQueue(ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI), queue)) return EINVAL;
  ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
  if (state && ippGetInteger(state, 0) >= kIppJobCanceled) return EINVAL;
  ipp_attribute_t* docs = ippFindAttribute(response.get(), "number-of-documents", IPP_TAG_INTEGER);
  reader = std::make_unique<CupsReader>(*this, queue, jobId, docs ? ippGetInteger(docs, 0) : 0);
  return 0;
}

int CupsSpooler::OpenJobDocumentForRead(const std::u16string& printer, uint32_t jobId, int document,
                                        std::unique_ptr<SpoolDataReader>& reader) {
  std::string queue = QueueName(printer);
  if (!IsCupsQueueName(queue) || document < 1) return EINVAL;
  auto one = std::make_unique<CupsReader>(*this, queue, jobId, document, document);
  if (int rc = one->OpenNow()) return rc;
  reader = std::move(one);
  return 0;
}

int CupsSpooler::StartDocPrinter(const std::u16string& printer, const std::u16string& document,
                                 std::unique_ptr<RawPrintDocument>& doc) {
  std::string queue = QueueName(printer);
  if (!IsCupsQueueName(queue)) return ENOENT;
  std::string title = WideToUtf8NoThrow(document);
  ipp_t* request = NewRequest(IPP_OP_CREATE_JOB, queue);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  IppPtr response;
  if (int rc = Ask(*this, request, response)) return rc;
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  if (!id) return EIO;
  auto d = std::make_unique<CupsDocument>(*this, queue, static_cast<uint32_t>(ippGetInteger(id, 0)));
  const int rc = d->Begin(title);
  // Made but not begun, the job is still the caller's to cancel.
  doc = std::move(d);
  return rc;
}

int CupsSpooler::WatchPrinters(std::unique_ptr<PrinterChangeWatch>& watch) {
  auto w = std::make_unique<CupsPrinterWatch>(*this);
  if (int rc = w->Start()) return rc;
  watch = std::move(w);
  return 0;
}

int CupsSpooler::GetJobSettings(const std::u16string& printer, uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode) {
  const std::string queue = QueueName(printer);
  if (!IsCupsQueueName(queue)) return ENOENT;
  ipp_t* request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, queue);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
  AddRequested(request, {"all"});
  IppPtr response;
  int rc = Ask(*this, request, response);
  if (rc == ENOENT) return EINVAL;
  if (rc) return rc;
  if (!JobOfQueue(ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI), queue)) return EINVAL;
  std::vector<JobAttributes> found = SplitJobs(response.get());
  if (found.empty()) return EIO;
  // A default changed since the job was priced changes what it prints: the defaults are those
  // of now, or of less than defaultsMaxAge ago when no printer watch saw the queue change since.
  // Each job that starts asks this, and the queue's other jobs wait behind it.
  PrinterDefaults defaults;
  const JobAttributes& a = found.front();
  if (!a.Get("copies") || StringOf(a.Get("media")).empty() || StringOf(a.Get("sides")).empty() ||
      StringOf(a.Get("print-color-mode")).empty()) {
    if (int prc = QueueDefaults(*this, queue, ReadDefaults, defaults)) return prc;
  }
  DEVMODEW dev;
  bool hasDev = false;
  FillJob(a, queue, defaults, job, dev, hasDev, true);
  job.pDevMode = nullptr;
  if (devMode && hasDev) {
    *devMode = dev;
    job.pDevMode = devMode;
  }
  return 0;
}

Spooler& CupsSpooler::Urgent() {
  std::call_once(urgentMade_, [this] {
    CupsSpoolerOptions options = options_;
    // Its requests come one at a time (the gate answers one backend after the other).
    options.maxConnections = 2;
    urgent_ = std::make_unique<CupsSpooler>(options);
    urgent_->defaults_ = defaults_;
  });
  return *urgent_;
}

std::u16string CupsSpooler::SpoolDirectory() { return Utf8ToWideNoThrow(options_.spoolDirectory); }

namespace {

// Job attributes that are no option of the document's filters: the job's bookkeeping, its
// copies (priced apart) and its banners.
bool IsFilterOption(std::string_view name) {
  for (std::string_view prefix : {"job-", "time-at-", "date-time-at-", "number-of-", "document-"})
    if (name.substr(0, prefix.size()) == prefix) return false;
  return name != "copies" && name != "printer-uri" && name != "attributes-charset" &&
         name != "attributes-natural-language";
}

// One attribute's values as the scheduler writes them for its filters; false for a kind it
// does not pass.
bool OptionValue(ipp_attribute_t* attr, std::string& value) {
  value.clear();
  const ipp_tag_t tag = ippGetValueTag(attr);
  for (int i = 0; i < ippGetCount(attr); ++i) {
    if (i) value += ',';
    switch (tag) {
      case IPP_TAG_INTEGER:
      case IPP_TAG_ENUM:
        value += std::to_string(ippGetInteger(attr, i));
        break;
      case IPP_TAG_BOOLEAN:
        value += ippGetBoolean(attr, i) ? "true" : "false";
        break;
      case IPP_TAG_RANGE: {
        int upper = 0;
        const int lower = ippGetRange(attr, i, &upper);
        value += std::to_string(lower) + "-" + std::to_string(upper);
        break;
      }
      case IPP_TAG_RESOLUTION: {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = ippGetResolution(attr, i, &y, &units);
        value += std::to_string(x) + (x == y ? "" : "x" + std::to_string(y)) + (units == IPP_RES_PER_INCH ? "dpi" : "dpcm");
        break;
      }
      case IPP_TAG_KEYWORD:
      case IPP_TAG_NAME:
      case IPP_TAG_TEXT:
      case IPP_TAG_STRING: {
        const char* text = ippGetString(attr, i, nullptr);
        value += text ? text : "";
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Writes all of `text` to fd: false on a failed write.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int CupsSpooler::GetJobFilterSetup(const std::u16string& printer, uint32_t jobId, JobFilterSetup& setup) {
  setup = {};
  const std::string queue = QueueName(printer);
  if (!IsCupsQueueName(queue)) return ENOENT;
  ipp_t* request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, queue);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
  AddRequested(request, {"all"});
  IppPtr response;
  int rc = Ask(*this, request, response);
  if (rc == ENOENT) return EINVAL;
  if (rc) return rc;
  if (!JobOfQueue(ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI), queue)) return EINVAL;
  for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr; attr = ippNextAttribute(response.get())) {
    const char* name = ippGetName(attr);
    std::string value;
    if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB || !IsFilterOption(name) || !OptionValue(attr, value)) continue;
    setup.options.emplace_back(name, value);
  }

  // The driver file as the scheduler serves it; a queue without one answers "not found". It is
  // sent again only when it changed since the copy kept of it.
  int error = 0;
  std::unique_ptr<Connection> c = Connect(error);
  if (!c) return error;
  std::string path = "/tmp/velmora-ppd-XXXXXX";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) path = std::string(tmp) + "/velmora-ppd-XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  KeptPpd kept;
  {
    std::lock_guard lock(ppdMutex_);
    if (auto it = ppds_.find(queue); it != ppds_.end()) kept = it->second;
  }
  c->Arm(options_.timeout);
  httpClearFields(c->http);
  if (!kept.lastModified.empty()) httpSetField(c->http, HTTP_FIELD_IF_MODIFIED_SINCE, kept.lastModified.c_str());
  const http_status_t got = cupsGetFd(c->http, ("/printers/" + queue + ".ppd").c_str(), fd);
  // Kept only when the file is older than the second of the answer: Last-Modified counts whole
  // seconds, so a change later in the same second would look unchanged.
  std::string lastModified;
  if (got == HTTP_STATUS_OK) {
    const char* modified = httpGetField(c->http, HTTP_FIELD_LAST_MODIFIED);
    const char* date = httpGetField(c->http, HTTP_FIELD_DATE);
    const time_t modifiedAt = modified && *modified ? httpGetDateTime(modified) : 0;
    const time_t answeredAt = date && *date ? httpGetDateTime(date) : 0;
    if (modifiedAt > 0 && answeredAt - modifiedAt >= 2) lastModified = modified;
  }
  bool written = got != HTTP_STATUS_NOT_MODIFIED;
  if (!written) written = WriteAll(fd, kept.text);
  close(fd);
  if (got == HTTP_STATUS_OK || (got == HTTP_STATUS_NOT_MODIFIED && written)) {
    if (got == HTTP_STATUS_OK) {
      std::ifstream in(path, std::ios::binary);
      KeptPpd fresh{lastModified, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
      std::lock_guard lock(ppdMutex_);
      if (fresh.lastModified.empty() || !in) ppds_.erase(queue);
      else ppds_[queue] = std::move(fresh);
    }
    setup.ppd = path;
    Release(std::move(c));
    return 0;
  }
  unlink(path.c_str());
  if (got == HTTP_STATUS_NOT_FOUND) {
    std::lock_guard lock(ppdMutex_);
    ppds_.erase(queue);
    Release(std::move(c));
    return 0;
  }
  return EIO;
}

std::string CupsSpooler::DocumentLogin() {
  std::lock_guard lock(ppdMutex_);
  return documentLogin_;
}

void CupsSpooler::KeepDocumentLogin(const std::string& login) {
  std::lock_guard lock(ppdMutex_);
  documentLogin_ = login;
}
