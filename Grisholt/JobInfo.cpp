#include "Grisholt/JobInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Grisholt/JobStateChange.h"
#include "Grisholt/SpoolData.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/ErrorText.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/Guid.h"
#include "common/Md5.h"

namespace {

const size_t kPrintErrorUnits = 1023;

std::u16string GuidWithoutDashes() {
  std::u16string guid = NewGuidTextDashed();
  std::u16string out;
  for (char16_t c : guid)
    if (c != u'-') out += c;
  return out;
}

}  // namespace

CJobInfo::CJobInfo(int32_t jobId, std::u16string watchedPrinter, std::u16string lockName, int32_t recalcEnable)
    : LockName(std::move(lockName)),
      WatchedPrinter(std::move(watchedPrinter)),
      RecalcEnable(recalcEnable),
      JobGUID(NewGuidTextDashed()),
      JobId(jobId) {
  StopEvent.OnSet([this] { ServerCalls.Stop(); });
  auto now = CurrentSpooler().Clock().Now();
  Created = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Submitted = UtcSystemTimeMs(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

CJobInfo::CJobInfo() : LockName(GuidWithoutDashes()), JobGUID(NewGuidTextDashed()) {
  StopEvent.OnSet([this] { ServerCalls.Stop(); });
  const auto now = CurrentSpooler().Clock().Now();
  Submitted = UtcSystemTimeMs(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

CJobInfo::~CJobInfo() {
  // StopThread has run; the thread has ended and is only joined here.
  if (thread_.joinable()) thread_.join();
}

int CJobInfo::StartThread(ThreadRoutine routine) {
  if (thread_.joinable()) thread_.join();
  StopEvent.Reset();
  ServerCalls.Reset();
  DoneEvent.Reset();
  try {
    thread_ = std::thread([this, routine = std::move(routine)] {
      if (routine) routine(*this);
      DoneEvent.Set();
    });
  } catch (const std::system_error&) {
    DoneEvent.Set();
    return 0;
  }
  ThreadId = static_cast<uint32_t>(std::hash<std::thread::id>{}(thread_.get_id()));
  return 1;
}

void CJobInfo::JoinIfDone() {
  if (!DoneEvent.IsSet() || !thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

std::u16string CJobInfo::GuidFromSpoolerUuid(const std::u16string& uuid, int revision) {
  static const std::u16string kPrefix = u"urn:uuid:";
  if (uuid.size() != kPrefix.size() + 36 || uuid.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  std::u16string guid = uuid.substr(kPrefix.size());
  for (size_t i = 0; i < guid.size(); ++i) {
    const char16_t c = guid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return {};
    if (c >= u'a' && c <= u'f') guid[i] = static_cast<char16_t>(c - u'a' + u'A');
  }
  if (revision <= 0) return guid;
  // Another identity of the same job: the digest of the job's identity and the revision, in
  // the same form.
  const std::string hex = Md5HexOfAnsi((WideToUtf8NoThrow(guid) + "#" + std::to_string(revision)).c_str());
  std::u16string out;
  for (size_t i = 0; i < 32 && i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += u'-';
    const char c = hex[i];
    out += static_cast<char16_t>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  return out;
}

int CJobInfo::StopThread() {
  StopEvent.Set();
  DoneEvent.Wait();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return 1;
}

bool CJobInfo::TakesSpoolerData() const { return State.load() != kJobFinished && !Dropped.load(); }

void CJobInfo::UpdateFromNotify(const JobNotifyData* data) {
  if (!data || !TakesSpoolerData()) return;
  CProcessMutexLock lock(LockName);
  switch (data->Field) {
    case JOB_NOTIFY_FIELD_PRINTER_NAME: PrinterName = data->Text; break;
    case JOB_NOTIFY_FIELD_MACHINE_NAME: MachineName = data->Text; break;
    case JOB_NOTIFY_FIELD_USER_NAME:
      if (!UserRestored) UserName = data->Text;
      break;
    case JOB_NOTIFY_FIELD_NOTIFY_NAME: NotifyName = data->Text; break;
    case JOB_NOTIFY_FIELD_DATATYPE: Datatype = data->Text; break;
    case JOB_NOTIFY_FIELD_PRINT_PROCESSOR: PrintProcessor = data->Text; break;
    case JOB_NOTIFY_FIELD_PARAMETERS: Parameters = data->Text; break;
    case JOB_NOTIFY_FIELD_DRIVER_NAME: DriverName = data->Text; break;
    case JOB_NOTIFY_FIELD_DEVMODE:
      if (data->DevMode) {
        const DEVMODEW& d = *data->DevMode;
        if (d.dmFields & DM_PAPERSIZE) Paper = RecalcEnable && RecountedPaper != -1 ? RecountedPaper : d.dmPaperSize;
        if (d.dmFields & DM_PAPERLENGTH) PaperLength = d.dmPaperLength;
        if (d.dmFields & DM_PAPERWIDTH) PaperWidth = d.dmPaperWidth;
        if (d.dmFields & DM_COLOR) Color = RecalcEnable && RecountedColor != -1 ? RecountedColor : d.dmColor;
        if (d.dmFields & DM_DUPLEX) Duplex = d.dmDuplex;
        if ((d.dmFields & DM_COPIES) && d.dmCopies > 0) Copies = d.dmCopies;
      }
      break;
    case JOB_NOTIFY_FIELD_STATUS: Status = data->Number; break;
    case JOB_NOTIFY_FIELD_STATUS_STRING: pStatus = data->Text; break;
    case JOB_NOTIFY_FIELD_DOCUMENT: Document = data->Text; break;
    case JOB_NOTIFY_FIELD_PRIORITY: Priority = data->Number; break;
    case JOB_NOTIFY_FIELD_POSITION: Position = data->Number; break;
    case JOB_NOTIFY_FIELD_SUBMITTED:
      if (data->Submitted) Submitted = *data->Submitted;
      break;
    case JOB_NOTIFY_FIELD_START_TIME: StartTime = data->Number; break;
    case JOB_NOTIFY_FIELD_TIME: Time = data->Number; break;
    case JOB_NOTIFY_FIELD_TOTAL_PAGES:
      // The spooler's count grows while the job spools; a recount wins while it is on.
      if (RecalcEnable && RecountedPages != -1) TotalPages = static_cast<uint32_t>(RecountedPages);
      else if (data->Number > TotalPages) TotalPages = data->Number;
      break;
    case JOB_NOTIFY_FIELD_PAGES_PRINTED: PagesPrinted = data->Number; break;
    case JOB_NOTIFY_FIELD_TOTAL_BYTES: Size = data->Number; break;
    default: break;  // port, security descriptor, until time, bytes printed
  }
}

void CJobInfo::FillFromJobInfo2(const JOB_INFO_2W* job) {
  if (!job || !TakesSpoolerData()) return;
  PrinterName = job->pPrinterName;
  MachineName = job->pMachineName;
  if (!UserRestored) UserName = job->pUserName;
  Document = job->pDocument;
  NotifyName = job->pNotifyName;
  Datatype = job->pDatatype;
  PrintProcessor = job->pPrintProcessor;
  Parameters = job->pParameters;
  DriverName = job->pDriverName;
  pStatus = job->pStatus;
  if (job->Documents) Documents = job->Documents;
  PageRanges = job->PageRanges;
  auto fill = [](uint32_t& field, uint32_t value) {
    if (field == 0) field = value;
  };
  fill(Status, job->Status);
  fill(Priority, job->Priority);
  fill(Position, job->Position);
  fill(StartTime, job->StartTime);
  fill(UntilTime, job->UntilTime);
  fill(TotalPages, job->TotalPages);
  fill(Size, job->Size);
  fill(Time, job->Time);
  fill(PagesPrinted, job->PagesPrinted);
  if (Submitted.wYear == 0) Submitted = job->Submitted;
  if (const DEVMODEW* d = job->pDevMode) {
    if (d->dmFields & DM_PAPERSIZE) Paper = d->dmPaperSize;
    if (d->dmFields & DM_PAPERLENGTH) PaperLength = d->dmPaperLength;
    if (d->dmFields & DM_PAPERWIDTH) PaperWidth = d->dmPaperWidth;
    if (d->dmFields & DM_COLOR) Color = d->dmColor;
    if (d->dmFields & DM_DUPLEX) Duplex = d->dmDuplex;
    if ((d->dmFields & DM_COPIES) && d->dmCopies > 0) Copies = d->dmCopies;
  }
}

void CJobInfo::UpdateFromDevmode(const DEVMODEW* d) {
  if (!d || !TakesSpoolerData()) return;
  // The paper and colour a count found stay what the job is priced on, as with a notification.
  const bool countedPaper = RecalcEnable && RecountedPaper != -1, countedColor = RecalcEnable && RecountedColor != -1;
  if ((d->dmFields & DM_PAPERSIZE) && d->dmPaperSize > 0 && !countedPaper) Paper = d->dmPaperSize;
  if ((d->dmFields & DM_PAPERLENGTH) && d->dmPaperLength > 0) PaperLength = d->dmPaperLength;
  if ((d->dmFields & DM_PAPERWIDTH) && d->dmPaperWidth > 0) PaperWidth = d->dmPaperWidth;
  if ((d->dmFields & DM_COLOR) && d->dmColor > 0 && !countedColor) Color = d->dmColor;
  if ((d->dmFields & DM_DUPLEX) && d->dmDuplex > 0) Duplex = d->dmDuplex;
  if ((d->dmFields & DM_COPIES) && d->dmCopies > 0) Copies = d->dmCopies;
}

void CJobInfo::FillFromDevmode(const DEVMODEW* d) {
  if (!d || !TakesSpoolerData()) return;
  if ((d->dmFields & DM_PAPERSIZE) && Paper == 0) Paper = d->dmPaperSize;
  if ((d->dmFields & DM_PAPERLENGTH) && PaperLength == 0) PaperLength = d->dmPaperLength;
  if ((d->dmFields & DM_PAPERWIDTH) && Paper == 0 && PaperWidth == 0) PaperWidth = d->dmPaperWidth;
  if ((d->dmFields & DM_COLOR) && Color == 0) Color = d->dmColor;
  if ((d->dmFields & DM_DUPLEX) && Duplex == 0) Duplex = d->dmDuplex;
  if ((d->dmFields & DM_COPIES) && Copies == 0 && d->dmCopies > 0) Copies = d->dmCopies;
}

int CJobInfo::GetJobDevmode(SpoolerPrinter* printer, uint32_t jobId, DEVMODEW& devMode) {
  if (!printer) return 0;
  JOB_INFO_2W job;
  DEVMODEW found;
  if (printer->GetJob(jobId, job, &found) != 0 || !job.pDevMode) return 0;
  devMode = found;
  return 1;
}

int CJobInfo::IsInfoComplete() {
  CProcessMutexLock lock(LockName);
  if (Status & (JOB_STATUS_PRINTING | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) return 1;
  if (Status & JOB_STATUS_SPOOLING) return 0;
  if (JobId == 0) return 0;
  if (PrinterName.empty() || MachineName.empty() || UserName.empty() || TotalPages == 0) return 0;
  return 1;
}

int CJobInfo::IsSpooling() {
  if (!PrinterHandle) return 0;
  JOB_INFO_2W job;
  if (PrinterHandle->GetJob(static_cast<uint32_t>(JobId), job, nullptr) != 0) return 0;
  return (job.Status & JOB_STATUS_SPOOLING) ? static_cast<int>(JOB_STATUS_SPOOLING) : 0;
}

int CJobInfo::ReadFileToMemory(const std::u16string& fileName, uint32_t* byteCount, std::vector<uint8_t>* buffer) {
  if (!byteCount || !buffer) return 0;
  int fd = open(WideToUtf8NoThrow(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PrintError(static_cast<uint32_t>(errno), u"CreateFile()");
    return 0;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size > UINT32_MAX) {
    PrintError(static_cast<uint32_t>(errno ? errno : EFBIG), u"GetFileSize()");
    close(fd);
    return 0;
  }
  *byteCount = static_cast<uint32_t>(st.st_size);
  try {
    buffer->assign(*byteCount, 0);
  } catch (const std::bad_alloc&) {
    PrintError(ENOMEM, u"Failed to allocate memory\n");
    close(fd);
    return 0;
  }
  size_t done = 0;
  while (done < buffer->size()) {
    ssize_t n = read(fd, buffer->data() + done, buffer->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      PrintError(static_cast<uint32_t>(n < 0 ? errno : EIO), u"ReadFile()");
      close(fd);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return 1;
}

int CJobInfo::SendRawToPrinter(const std::u16string& printerName, const std::u16string& document,
                               const uint8_t* buffer, uint32_t byteCount) {
  uint32_t newJobId = 0;
  return SendRawToPrinter(printerName, document, buffer, byteCount, newJobId);
}

int CJobInfo::SendRawToPrinter(const std::u16string& printerName, const std::u16string& document,
                               const uint8_t* buffer, uint32_t byteCount, uint32_t& newJobId) {
  const int rc = PrintRawJob(printerName, document,
                             std::string_view(reinterpret_cast<const char*>(buffer), byteCount), newJobId);
  if (rc == 0) return 1;
  PrintError(static_cast<uint32_t>(rc), newJobId == 0 ? (rc == ENOENT ? u"OpenPrinter" : u"StartDocPrinter")
                                                      : u"WritePrinter");
  newJobId = 0;
  return 0;
}

void CJobInfo::PrintError(uint32_t code, const std::u16string& operation) {
  std::u16string text = Format(u"%s Error [%d]:: %s", operation, static_cast<int32_t>(code), FormatErrorText(code));
  if (text.size() > kPrintErrorUnits) text.resize(kPrintErrorUnits);
  WriteDebugTrace(u"Reprint error", text, "JobInfo", "CJobInfo::PrintError", __LINE__);
}

JobMessageFields CJobInfo::MessageFields() {
  CProcessMutexLock lock(LockName);
  JobMessageFields f;
  f.JobGUID = JobGUID;
  f.JobId = JobId;
  f.PrinterName = PrinterName;
  f.MachineName = MachineName;
  f.UserName = QualifyUserName(UserName);
  f.Document = Document;
  f.NotifyName = NotifyName;
  f.Datatype = Datatype;
  f.PrintProcessor = PrintProcessor;
  f.Parameters = Parameters;
  f.DriverName = DriverName;
  f.pStatus = pStatus;
  f.Status = Status;
  f.Priority = Priority;
  f.Position = Position;
  f.StartTime = StartTime;
  f.UntilTime = UntilTime;
  f.TotalPages = TotalPages;
  f.Paper = Paper;
  f.PaperLength = PaperLength;
  f.PaperWidth = PaperWidth;
  f.Size = Size;
  f.Submitted = Submitted;
  f.Time = Time;
  f.PagesPrinted = PagesPrinted;
  f.Color = Color;
  f.Duplex = Duplex;
  f.Copies = Copies;
  f.PrinterError = PrinterError;
  f.PrinterErrorText = PrinterErrorText;
  return f;
}
