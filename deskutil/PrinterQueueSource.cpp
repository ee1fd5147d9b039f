#include "deskutil/PrinterQueueSource.h"

#include <cups/cups.h>

#include <atomic>
#include <memory>

#include "platform/text/CharsetConvert.h"
#include "platform/spooler/CupsAttributes.h"

namespace {

std::atomic<PrinterQueueSource*> installedSource{nullptr};

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

}  // namespace

bool CupsPrinterQueueSource::QueuedJobCount(const std::u16string& printer, int& count) {
  std::string name = WideToUtf8NoThrow(printer);
  if (!IsCupsQueueName(name)) return false;
  const char* server = server_.empty() ? cupsServer() : server_.c_str();
  int port = port_ > 0 ? port_ : ippPort();
  std::unique_ptr<http_t, HttpClose> http(
      httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
  if (!http) return false;
  httpSetTimeout(http.get(), 10.0, nullptr, nullptr);

  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                       name.c_str()) != HTTP_URI_STATUS_OK)
    return false;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "queued-job-count");
  std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http.get(), request, "/"));  // frees the request
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) return false;
  ipp_attribute_t* attr = ippFindAttribute(response.get(), "queued-job-count", IPP_TAG_INTEGER);
  if (!attr) return false;
  count = ippGetInteger(attr, 0);
  return true;
}

bool CupsPrinterQueueSource::PrinterNames(std::vector<std::u16string>& names) {
  const char* server = server_.empty() ? cupsServer() : server_.c_str();
  int port = port_ > 0 ? port_ : ippPort();
  std::unique_ptr<http_t, HttpClose> http(
      httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
  if (!http) return false;
  httpSetTimeout(http.get(), 10.0, nullptr, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http.get(), request, "/"));  // frees the request
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) return false;
  const size_t before = names.size();
  for (ipp_attribute_t* attr = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME); attr;
       attr = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
    names.push_back(Utf8ToWide(ippGetString(attr, 0, nullptr)));
  }
  return names.size() > before;
}

PrinterQueueSource& CurrentPrinterQueueSource() {
  static CupsPrinterQueueSource cups;
  PrinterQueueSource* source = installedSource.load();
  return source ? *source : cups;
}

ScopedPrinterQueueSource::ScopedPrinterQueueSource(PrinterQueueSource& source)
    : previous_(installedSource.exchange(&source)) {}

ScopedPrinterQueueSource::~ScopedPrinterQueueSource() { installedSource.store(previous_); }

bool PrinterHasJobs(const std::u16string& printer) {
  if (printer.empty()) return true;
  int count = 0;
  if (!CurrentPrinterQueueSource().QueuedJobCount(printer, count)) return true;
  return count != 0;
}
