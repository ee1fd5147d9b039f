#include "platform/spooler/Spooler.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/spooler/CupsSpooler.h"

namespace {

std::atomic<Spooler*> installedSpooler{nullptr};

class SystemClock : public SpoolerClock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

JobNotifyData TextField(uint32_t jobId, uint16_t field, const std::u16string& text) {
  JobNotifyData d;
  d.JobId = jobId;
  d.Field = field;
  d.Text = text;
  return d;
}

JobNotifyData NumberField(uint32_t jobId, uint16_t field, uint32_t number) {
  JobNotifyData d;
  d.JobId = jobId;
  d.Field = field;
  d.Number = number;
  return d;
}

}  // namespace

int Spooler::GetJobSettings(const std::u16string& printer, uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode) {
  std::unique_ptr<SpoolerPrinter> handle;
  if (int rc = OpenPrinter(printer, handle)) return rc;
  if (!handle) return EIO;
  return handle->GetJob(jobId, job, devMode);
}

std::vector<JobNotifyData> JobNotifyFields(const JOB_INFO_2W& job, const DEVMODEW* devMode) {
  const uint32_t id = job.JobId;
  std::vector<JobNotifyData> out;
  out.reserve(23);
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_PRINTER_NAME, job.pPrinterName));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_MACHINE_NAME, job.pMachineName));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_PORT_NAME, job.pPrinterName));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_USER_NAME, job.pUserName));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_NOTIFY_NAME, job.pNotifyName));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_DATATYPE, job.pDatatype));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_PRINT_PROCESSOR, job.pPrintProcessor));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_PARAMETERS, job.pParameters));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_DRIVER_NAME, job.pDriverName));
  JobNotifyData dev;
  dev.JobId = id;
  dev.Field = JOB_NOTIFY_FIELD_DEVMODE;
  if (devMode) dev.DevMode = *devMode;
  out.push_back(dev);
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_STATUS, job.Status));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_STATUS_STRING, job.pStatus));
  out.push_back(TextField(id, JOB_NOTIFY_FIELD_DOCUMENT, job.pDocument));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_PRIORITY, job.Priority));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_POSITION, job.Position));
  JobNotifyData submitted;
  submitted.JobId = id;
  submitted.Field = JOB_NOTIFY_FIELD_SUBMITTED;
  if (job.Submitted.wYear != 0) submitted.Submitted = job.Submitted;
  out.push_back(submitted);
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_START_TIME, job.StartTime));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_UNTIL_TIME, job.UntilTime));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_TIME, job.Time));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_TOTAL_PAGES, job.TotalPages));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_PAGES_PRINTED, job.PagesPrinted));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_TOTAL_BYTES, job.Size));
  out.push_back(NumberField(id, JOB_NOTIFY_FIELD_BYTES_PRINTED, 0));
  return out;
}

SpoolerClock& SystemSpoolerClock() {
  static SystemClock clock;
  return clock;
}

int PrintRawData(Spooler& spooler, const std::u16string& printer, const std::u16string& document,
                 std::string_view data, size_t& written, uint32_t* jobId) {
  written = 0;
  if (jobId) *jobId = 0;
  std::unique_ptr<RawPrintDocument> doc;
  const int started = spooler.StartDocPrinter(printer, document, doc);
  if (jobId && doc) *jobId = doc->JobId();
  if (started != 0) return started;
  if (int rc = doc->WritePrinter(data.data(), data.size(), written)) return rc;
  if (written != data.size()) return EIO;
  return doc->EndDocPrinter();
}

Spooler& CurrentSpooler() {
  Spooler* spooler = installedSpooler.load();
  if (spooler) return *spooler;
  static CupsSpooler cups{CupsSpoolerOptions{}};
  return cups;
}

ScopedSpooler::ScopedSpooler(Spooler& spooler) : previous_(installedSpooler.exchange(&spooler)) {}

ScopedSpooler::~ScopedSpooler() { installedSpooler.store(previous_); }
