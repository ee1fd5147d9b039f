#include "platform/spooler/CupsAttributes.h"

#include "platform/spooler/PrinterStatusBits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Paper codes of the PWG media classes and names ("iso_a4"), where the spooler has a code for
// that size.
struct MediaCode {
  const char* pwg;
  int16_t paper;
};
const MediaCode kMediaCodes[] = {
    {"na_letter", 1},        {"na_ledger", 3},        {"na_invoice", 6},        {"na_legal", 5},
    {"na_executive", 7},     {"iso_a3", 8},           {"iso_a4", 9},            {"iso_a5", 11},
    {"jis_b4", 12},          {"jis_b5", 13},          {"na_foolscap", 14},      {"na_quarto", 15},
    {"na_10x14", 16},        {"na_11x17", 17},        {"na_number-9", 19},      {"na_number-10", 20},
    {"na_number-11", 21},    {"na_number-12", 22},    {"na_number-14", 23},     {"na_c", 24},
    {"na_d", 25},            {"na_e", 26},            {"iso_dl", 27},           {"iso_c5", 28},
    {"iso_c3", 29},          {"iso_c4", 30},          {"iso_c6", 31},           {"iso_c6c5", 32},
    {"iso_b4", 42},          {"iso_b5", 34},          {"iso_b6", 35},           {"om_italian", 36},
    {"na_monarch", 37},      {"na_personal", 38},     {"na_fanfold-us", 39},    {"na_fanfold-eur", 40},
    {"na_9x11", 44},         {"na_10x11", 45},        {"na_10x15", 46},         {"om_invite", 47},
    {"na_letter-extra", 50}, {"na_legal-extra", 51},  {"iso_a4-extra", 53},     {"na_letter-plus", 59},
    {"om_folio", 60},        {"iso_a3-extra", 63},    {"iso_a5-extra", 64},     {"iso_b5-extra", 65},
    {"iso_a2", 66},          {"iso_a6", 70},          {"jis_b6", 88},           {"na_12x11", 90},
};

// Short names that older clients and PPDs use, with the PWG name of the same size.
struct MediaAlias {
  const char* name;
  const char* pwg;
};
const MediaAlias kMediaAliases[] = {
    {"Letter", "na_letter_8.5x11in"},        {"Legal", "na_legal_8.5x14in"},
    {"Executive", "na_executive_7.25x10.5in"}, {"Tabloid", "na_ledger_11x17in"},
    {"Ledger", "na_ledger_11x17in"},          {"Statement", "na_invoice_5.5x8.5in"},
    {"A2", "iso_a2_420x594mm"},               {"A3", "iso_a3_297x420mm"},
    {"A4", "iso_a4_210x297mm"},               {"A5", "iso_a5_148x210mm"},
    {"A6", "iso_a6_105x148mm"},               {"B4", "jis_b4_257x364mm"},
    {"B5", "jis_b5_182x257mm"},               {"EnvDL", "iso_dl_110x220mm"},
    {"EnvC5", "iso_c5_162x229mm"},            {"Env10", "na_number-10_4.125x9.5in"},
    {"EnvMonarch", "na_monarch_3.875x7.5in"},
};

bool Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// "210x297mm" or "8.5x11in": width and height in tenths of a millimetre.
bool ParseDimensions(std::string_view text, long& width, long& height) {
  double factor;
  if (text.size() > 2 && text.substr(text.size() - 2) == "mm") {
    factor = 10.0;
  } else if (text.size() > 2 && text.substr(text.size() - 2) == "in") {
    factor = 254.0;
  } else {
    return false;
  }
  std::string body(text.substr(0, text.size() - 2));
  size_t x = body.find('x');
  if (x == std::string::npos || x == 0 || x + 1 == body.size()) return false;
  char* end = nullptr;
  double w = std::strtod(body.c_str(), &end);
  if (end != body.c_str() + x) return false;
  double h = std::strtod(body.c_str() + x + 1, &end);
  if (*end != '\0') return false;
  if (!(w > 0 && h > 0 && w * factor < 32767 && h * factor < 32767)) return false;
  width = std::lround(w * factor);
  height = std::lround(h * factor);
  return true;
}

// A reason keyword without its "-report", "-warning" or "-error" suffix; `error` tells the last.
std::string_view BareReason(std::string_view reason, bool& error) {
  error = false;
  for (std::string_view suffix : {"-report", "-warning", "-error"}) {
    if (reason.size() > suffix.size() && reason.substr(reason.size() - suffix.size()) == suffix) {
      error = suffix == "-error";
      return reason.substr(0, reason.size() - suffix.size());
    }
  }
  return reason;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool MediaToDevmode(std::string_view media, DEVMODEW& devMode) {
  for (const MediaAlias& alias : kMediaAliases) {
    if (Equal(media, alias.name)) {
      media = alias.pwg;
      break;
    }
  }
  size_t lastUnderscore = media.rfind('_');
  if (lastUnderscore == std::string_view::npos) return false;
  long width = 0, height = 0;
  if (!ParseDimensions(media.substr(lastUnderscore + 1), width, height)) return false;
  // The class and the name, without the size: "iso_a4" of "iso_a4_210x297mm".
  std::string_view base = media.substr(0, lastUnderscore);
  int16_t paper = DMPAPER_USER;
  for (const MediaCode& code : kMediaCodes) {
    if (base == code.pwg) {
      paper = code.paper;
      break;
    }
  }
  devMode.dmPaperSize = paper;
  devMode.dmPaperWidth = static_cast<int16_t>(std::min(width, height));
  devMode.dmPaperLength = static_cast<int16_t>(std::max(width, height));
  devMode.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  return true;
}

uint32_t JobStatusFromIpp(int jobState, const std::vector<std::string>& jobReasons,
                          const std::vector<std::string>& printerReasons) {
  uint32_t status = 0;
  switch (jobState) {
    case kIppJobHeld: status = JOB_STATUS_PAUSED; break;
    case kIppJobProcessing: status = JOB_STATUS_PRINTING; break;
    case kIppJobStopped: status = JOB_STATUS_PRINTING | JOB_STATUS_BLOCKED_DEVQ; break;
    case kIppJobCanceled: status = JOB_STATUS_DELETED; break;
    case kIppJobAborted: status = JOB_STATUS_ERROR | JOB_STATUS_DELETED; break;
    case kIppJobCompleted: status = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE; break;
    default: break;
  }
  for (const std::string& reason : jobReasons) {
    if (reason == "job-incoming" || reason == "job-data-insufficient") status |= JOB_STATUS_SPOOLING;
    else if (reason == "printer-stopped" || reason == "printer-stopped-partly") status |= JOB_STATUS_BLOCKED_DEVQ;
    else if (reason == "processing-to-stop-point" || reason == "job-canceled-by-user" ||
             reason == "job-canceled-by-operator" || reason == "job-canceled-at-device")
      status |= jobState < kIppJobCanceled ? JOB_STATUS_DELETING : 0;
  }
  if (jobState == kIppJobProcessing || jobState == kIppJobStopped) {
    for (const std::string& reason : printerReasons) {
      bool error = false;
      std::string_view bare = BareReason(reason, error);
      if (bare == "media-empty" || bare == "media-needed") status |= JOB_STATUS_PAPEROUT;
      else if (bare == "offline" || bare == "timed-out") status |= JOB_STATUS_OFFLINE;
      if (error) status |= JOB_STATUS_ERROR;
    }
  }
  return status;
}

uint32_t PrinterStatusFromIpp(int printerState, const std::vector<std::string>& reasons) {
  uint32_t status = 0;
  if (printerState == kIppPrinterProcessing) status |= PRINTER_STATUS_PRINTING;
  if (printerState == kIppPrinterStopped) status |= PRINTER_STATUS_PAUSED;
  for (const std::string& reason : reasons) {
    bool error = false;
    std::string_view bare = BareReason(reason, error);
    if (bare == "paused" || bare == "moving-to-paused") status |= PRINTER_STATUS_PAUSED;
    else if (bare == "media-jam") status |= PRINTER_STATUS_PAPER_JAM;
    else if (bare == "media-empty" || bare == "media-needed") status |= PRINTER_STATUS_PAPER_OUT;
    else if (bare == "input-tray-missing" || bare == "media-low") status |= PRINTER_STATUS_PAPER_PROBLEM;
    else if (bare == "offline" || bare == "timed-out") status |= PRINTER_STATUS_OFFLINE;
    else if (bare == "toner-low" || bare == "marker-supply-low") status |= PRINTER_STATUS_TONER_LOW;
    else if (bare == "toner-empty" || bare == "marker-supply-empty") status |= PRINTER_STATUS_NO_TONER;
    else if (bare == "door-open" || bare == "cover-open" || bare == "interlock-open") status |= PRINTER_STATUS_DOOR_OPEN;
    else if (bare == "output-area-full" || bare == "output-area-almost-full") status |= PRINTER_STATUS_OUTPUT_BIN_FULL;
    else if (bare == "spool-area-full") status |= PRINTER_STATUS_OUT_OF_MEMORY;
    else if (bare == "shutdown" || bare == "deactivated") status |= PRINTER_STATUS_NOT_AVAILABLE;
    else if (bare == "connecting-to-device") status |= PRINTER_STATUS_WAITING;
    else if (bare == "sleep" || bare == "power-save") status |= PRINTER_STATUS_POWER_SAVE;
    else if (bare == "warming-up") status |= PRINTER_STATUS_WARMING_UP;
    if (error) status |= PRINTER_STATUS_ERROR;
  }
  return status;
}

int16_t DuplexFromSides(std::string_view sides) {
  if (sides == "one-sided") return DMDUP_SIMPLEX;
  if (sides == "two-sided-long-edge") return DMDUP_VERTICAL;
  if (sides == "two-sided-short-edge") return DMDUP_HORIZONTAL;
  return 0;
}

int16_t ColorFromColorMode(std::string_view mode) {
  if (mode == "monochrome" || mode == "bi-level" || mode == "process-monochrome" || mode == "auto-monochrome")
    return DMCOLOR_MONOCHROME;
  if (mode == "color" || mode == "process-color") return DMCOLOR_COLOR;
  return 0;
}

std::u16string DatatypeFromFormat(std::string_view mimeType) {
  if (mimeType == "application/vnd.cups-raw" || mimeType == "application/octet-stream" || mimeType.empty())
    return u"RAW";
  if (StartsWith(mimeType, "text/plain")) return u"TEXT";
  return std::u16string(mimeType.begin(), mimeType.end());
}

bool IsCupsQueueName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7F || c == '/' || c == '#' || c == '?' || c == '\\') return false;
  return true;
}
