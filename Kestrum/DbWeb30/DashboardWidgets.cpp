// The dashboard's panels ("/queryinfo2"): the widgets the AODParams setting lists, in its order.
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/Translation.h"

#include <cstdlib>

namespace {

constexpr std::u16string_view kMakerSite = u"https://www.brannoch.example/velmora";

struct Tip {
  const char16_t* text;
  const char16_t* linkText;
  const char16_t* link;  // below the maker's site unless it names a console page
  bool console;
};

const Tip kTips[] = {
    {u"<small>Install the Connector software on your next print servers.</small>", u"Download", u"/downloads/", false},
    {u"<small>Printers, computers and users will be automatically added later after printing with the default settings.</small>", u"Information", u"/webhelp/source/ftwizard.htm", false},
    {u"<small>You can monitor SNMP-compliant printers on the network and check their use online.</small>", u"Information", u"/webhelp/source/nprinters.htm", false},
    {u"<small>You need to setup Simple Network Management Protocol (SNMP) for network printers.</small>", u"Information", u"/webhelp/source/nprinters.htm", false},
    {u"<small>Print Release Station can pause the print jobs until released automatically or manually by administrator.</small>", u"Information", u"/webhelp/source/prstation.htm", false},
    {u"<small>Configure push notifications for print jobs.</small>", u"Information", u"settings.html#divNotifiersAllow", true},
};

// One panel; every value is plain text, escaped when the element is written.
struct Panel {
  std::u16string header, label, tagText, typeText, text, linkText, link;
  bool labelIsDate = false;
};

template <class Map>
int32_t LiveCount(const std::shared_ptr<const Map>& map) {
  int32_t n = 0;
  if (map)
    for (const auto& [id, row] : *map)
      if (row.Removed == 0) ++n;
  return n;
}

// Month/day/two-digit year and the 24-hour time.
std::u16string ShortDateTime(time_t value) {
  struct tm local {};
  localtime_r(&value, &local);
  return Format(u"%02d/%02d/%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday, (local.tm_year + 1900) % 100,
                local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::u16string CDbWeb30::QueryInfo2(const ApiParamMap& params) {
  const std::shared_ptr<const ServerSettings> settings = Settings();
  if (settings->AODEnable != 1) return u"<infos enable='0'></infos>";
  CGlobalMutexLock lock(u"EventInfo");
  // Translations go into attributes: looked up without a CDATA wrapping and escaped as text.
  const auto t = [&](std::u16string_view word) { return ::Translate(*settings, word, word, false); };

  std::vector<std::u16string> names;
  if (settings->AODParams.find(u',') != std::u16string::npos) {
    size_t start = 0;
    for (size_t comma = settings->AODParams.find(u','); start <= settings->AODParams.size();
         comma = settings->AODParams.find(u',', start)) {
      const size_t end = comma == std::u16string::npos ? settings->AODParams.size() : comma;
      if (end > start) names.push_back(settings->AODParams.substr(start, end - start));
      if (comma == std::u16string::npos) break;
      start = comma + 1;
    }
  }

  const time_t now = Now();
  time_t chosen = now;
  const std::u16string& logdate = ApiParam(params, u"logdate");
  ParseDateToDayBound(logdate, false, chosen);
  const bool today = DateIdFromTime(chosen) == DateIdFromTime(now);
  // No panel shows a comparison figure: the comparison range is left empty (it ends before it
  // begins), so only the chosen day is read.
  const time_t first = chosen, last = chosen - 86400;
  int32_t printed = 0, rejected = 0, printers = 0, users = 0, computers = 0;
  int32_t rangePrinted = 0, rangeRejected = 0, printerDays = 0, userDays = 0, computerDays = 0;
  int64_t printedCost = 0, rejectedCost = 0, rangePrintedCost = 0, rangeRejectedCost = 0;
  DbEngine.GetEntriesInfoReport1(today, chosen, first, last, printed, rejected, printedCost, rejectedCost, printers,
                                 users, computers, rangePrinted, rangeRejected, rangePrintedCost, rangeRejectedCost,
                                 printerDays, userDays, computerDays);
  const ListCaches view = ListView();
  const int32_t liveUsers = LiveCount(view.Users), liveComputers = LiveCount(view.Computers);
  const int32_t livePrinters = LiveCount(view.Printers), liveServers = LiveCount(view.PrintServers);
  const std::u16string site(kMakerSite);

  const auto dayPanel = [&](std::u16string header, const char16_t* type, std::u16string text, const char16_t* link) {
    return Panel{std::move(header), logdate, u"h1", type, std::move(text), t(u"Details"), link, true};
  };
  const auto activity = [](int32_t active, int32_t total) { return Format(u"%i / %i", active, total); };
  std::vector<Panel> panels;
  for (const std::u16string& name : names) {
    if (name == u"RandomTip") {
      // A fresh tip each second; rand's sequence is the process's, so it is drawn under the lock.
      srand(static_cast<unsigned>(time(nullptr)));
      const Tip& tip = kTips[rand() % 6];
      panels.push_back({t(u"Random Tip"), t(u"Info"), u"p", u"", t(tip.text), t(tip.linkText),
                        tip.console ? std::u16string(tip.link) : site + tip.link, false});
    } else if (name == u"PagesPrintedToday") {
      panels.push_back(dayPanel(t(u"Pages Printed"), u"number", IntToText(printed), u"/reports.html?id=2&view=1"));
    } else if (name == u"CostPrintedPagesToday") {
      panels.push_back(dayPanel(t(u"Cost of Printed Pages"), u"currency",
                                Format(u"%.3f", static_cast<double>(printedCost) / 1000.0), u"/reports.html?id=2&view=1"));
    } else if (name == u"PagesRejectedToday") {
      panels.push_back(dayPanel(t(u"Pages Rejected"), u"number", IntToText(rejected), u"/reports.html?id=2&view=2"));
    } else if (name == u"CostRejectedPagesToday") {
      panels.push_back(dayPanel(t(u"Cost of Rejected Pages"), u"currency",
                                Format(u"%.3f", static_cast<double>(rejectedCost) / 1000.0), u"/reports.html?id=2&view=2"));
    } else if (name == u"PrintersActivityToday") {
      panels.push_back(dayPanel(t(u"Printers Activity"), u"", activity(printers, livePrinters), u"/reports.html?id=4"));
    } else if (name == u"UsersActivityToday") {
      panels.push_back(dayPanel(t(u"Users Activity"), u"", activity(users, liveUsers), u"/reports.html?id=3"));
    } else if (name == u"ComputersActivityToday") {
      panels.push_back(dayPanel(t(u"Computers Activity"), u"", activity(computers, liveComputers), u"/reports.html?id=5"));
    } else if (name == u"System") {
      const std::u16string text = u"<small>" + t(u"Version") + u": " + settings->ProductVersion + u" Build " +
                                  settings->ProductDateBuild + u"<br/>" + t(u"Started") + u": " +
                                  ShortDateTime(Started) + u"<br/>" + t(u"Connectors") + u": " +
                                  IntToText(liveServers) + u"<br/>" + t(u"Users") + u": " + IntToText(liveUsers) +
                                  u"<br/>" + t(u"Printers") + u": " + IntToText(livePrinters) + u"<br/>" +
                                  t(u"Computers") + u": " + IntToText(liveComputers) + u"</small>";
      panels.push_back({t(u"Server status"), u"", u"p", u"", text, t(u"Details"), site + u"/webhelp/source/assist.htm",
                        false});
    } else if (name == u"Savings") {
      time_t firstJob = now;
      int32_t pagesPrinted = 0, pagesRejected = 0;
      DbEngine.GetPrintSavings(firstJob, pagesPrinted, pagesRejected);
      const bool none = pagesPrinted == 0 && pagesRejected == 0;
      const double p = static_cast<float>(pagesPrinted), r = static_cast<float>(pagesRejected);
      const auto pair = [&](double used, double saved, int32_t digits) {
        return none ? std::u16string(u"-/-") : FloatToTextDigits(used, digits) + u"/" + FloatToTextDigits(saved, digits);
      };
      const double kwh = 0.01414634;
      const std::u16string text =
          u"<small>" + t(u"Since") + u": " + (none ? u"-" : ShortDateTime(firstJob)) + u"<br/>" +
          t(u"Pages printed / rejected") + u": " +
          (none ? std::u16string(u"-/-") : IntToText(pagesPrinted) + u"/" + IntToText(pagesRejected)) + u"<br/>" +
          t(u"Trees used/saved") + u": " + pair(p / 7000, r / 7000, 2) + u"<br/>" + t(u"Energy (kWh) used/saved") +
          u": " + pair(p * kwh, r * kwh, 1) + u"<br/>" + t(u"Electric car (km) used/saved") + u": " +
          pair(p * kwh / 0.2, r * kwh / 0.2, 1) + u"<br/>" + t(u"60 watt light bulb (hours) used/saved") + u": " +
          pair(p * kwh / 0.06, r * kwh / 0.06, 1) + u"</small>";
      panels.push_back({t(u"Saving trees and energy"), u"", u"p", u"", text, t(u"ROI Calculator"), site + u"/roi/",
                        false});
    }
  }

  std::u16string reply = u"<infos enable='1'>";
  for (const Panel& panel : panels) {
    reply += u"<info header='" + XmlCellText(panel.header) + u"' label='" + XmlCellText(panel.label) +
             u"' label_type='info' label_is_date='" + (panel.labelIsDate ? u"1" : u"0") + u"' tag_text='" +
             panel.tagText + u"' type_text='" + panel.typeText + u"' text='" + XmlCellText(panel.text) +
             u"' link_text='" + XmlCellText(panel.linkText) + u"' link='" + XmlCellText(panel.link) + u"'></info>";
  }
  reply += u"</infos>";
  return reply;
}
