// The dashboard's figures ("/querytotalobjects", "/queryinfo1", "/queryinfo"): directory totals,
// one day against the daily average of a comparison period, and one object's share of all
// printing.
#include "Kestrum/DbWeb30/CellText.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/ListCaches.h"
#include "common/Amount.h"
#include "common/DateTime.h"
#include "common/Format.h"
#include "common/TextNumber.h"

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";

template <class Map>
int64_t LiveCount(const std::shared_ptr<const Map>& map) {
  int64_t n = 0;
  if (map)
    for (const auto& [id, row] : *map)
      if (row.Removed == 0) ++n;
  return n;
}

template <class Map>
int64_t AllCount(const std::shared_ptr<const Map>& map) {
  return map ? static_cast<int64_t>(map->size()) : 0;
}

std::u16string Count(int64_t n) { return Format(u"%lld", static_cast<long long>(n)); }
std::u16string Money(int64_t thousandths) { return Format(u"%.3f", static_cast<double>(thousandths) / 1000.0); }

time_t DayStart(time_t value, int daysBack) {
  struct tm local {};
  localtime_r(&value, &local);
  local.tm_mday -= daysBack;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return mktime(&local);
}

time_t DayEnd(time_t value, int daysBack) {
  struct tm local {};
  localtime_r(&value, &local);
  local.tm_mday -= daysBack;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  return mktime(&local);
}

// A share in percent of the day against the period's daily average; 0 without a period total.
float Share(double day, double periodTotal, int32_t days) {
  if (periodTotal == 0) return 0.0f;
  return static_cast<float>(day) * 100.0f / (static_cast<float>(periodTotal) / static_cast<float>(days));
}

std::u16string Leaf(const char16_t* name, const std::u16string& value) {
  return std::u16string(u"\t\t <") + name + u">" + value + u"</" + name + u">";
}

}  // namespace

int32_t ParsePeriodKind(std::u16string_view text) {
  if (text == u"week" || text == u"cmp_last30days") return 1;
  if (text == u"month" || text == u"cmp_month") return 2;
  if (text == u"period" || text == u"cmp_last7days") return 3;
  if (text == u"cmp_week") return 4;
  return 0;
}

int32_t ParseObjectKind(std::u16string_view text) {
  if (text == u"group") return 1;
  if (text == u"user") return 2;
  if (text == u"computer") return 3;
  if (text == u"printer") return 4;
  if (text == u"server") return 5;
  return 0;
}

void ComparisonPeriod(int32_t code, time_t chosen, time_t& first, time_t& last, int32_t& days) {
  struct tm local {};
  localtime_r(&chosen, &local);
  last = DayEnd(chosen, 1);
  switch (code) {
    case 1: first = DayStart(chosen, 30), days = 30; break;  // the 30 days before the chosen day
    case 3: first = DayStart(chosen, 7), days = 7; break;    // the 7 days before it
    case 2:
      if (local.tm_mday == 1) {
        first = DayStart(chosen, 0), last = DayEnd(chosen, 0), days = 1;
      } else {
        first = DayStart(chosen, local.tm_mday - 1), days = local.tm_mday - 1;
      }
      break;
    case 4:
      if (local.tm_wday == 0) {
        first = DayStart(chosen, 0), last = DayEnd(chosen, 0), days = 1;
      } else {
        first = DayStart(chosen, local.tm_wday), days = local.tm_wday;
      }
      break;
    default: first = DayStart(chosen, 1), days = 1; break;
  }
}

std::u16string CDbWeb30::QueryTotalObjects(const ApiParamMap&) {
  const ListCaches view = ListView();
  int32_t printed = 0, rejected = 0, printers = 0, users = 0, computers = 0;
  int32_t rangePrinted = 0, rangeRejected = 0, printerDays = 0, userDays = 0, computerDays = 0;
  int64_t printedCost = 0, rejectedCost = 0, rangePrintedCost = 0, rangeRejectedCost = 0;
  // The day's distinct printers, users and computers, whatever their entries' status, counted
  // by the database. The comparison range is left empty (it ends before it begins).
  const time_t now = Now();
  DbEngine.GetEntriesInfoReport1(false, now, now, now - 86400, printed, rejected, printedCost, rejectedCost, printers,
                                 users, computers, rangePrinted, rangeRejected, rangePrintedCost, rangeRejectedCost,
                                 printerDays, userDays, computerDays);
  std::u16string reply(kDeclaration);
  reply += u" <velmo30> <info> <servers>" + Count(AllCount(view.PrintServers)) + u"</servers> <printers>" +
           Count(AllCount(view.Printers)) + u"</printers> <users>" + Count(AllCount(view.Users)) +
           u"</users> <computers>" + Count(AllCount(view.Computers)) + u"</computers> <groups>" +
           Count(AllCount(view.Groups)) + u"</groups> <activeprinters>" + Count(printers) +
           u"</activeprinters> <activeusers>" + Count(users) + u"</activeusers> <activecomputers>" +
           Count(computers) + u"</activecomputers> </info> </velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryInfo1(const ApiParamMap& params) {
  const time_t now = Now();
  time_t chosen = now;
  ParseDateToDayBound(ApiParam(params, u"logdate"), false, chosen);
  const bool today = DateIdFromTime(chosen) == DateIdFromTime(now);
  time_t first = 0, last = 0;
  int32_t days = 1;
  ComparisonPeriod(ParsePeriodKind(ApiParam(params, u"compare")), chosen, first, last, days);

  int32_t printed = 0, rejected = 0, printers = 0, users = 0, computers = 0;
  int32_t rangePrinted = 0, rangeRejected = 0, printerDays = 0, userDays = 0, computerDays = 0;
  int64_t printedCost = 0, rejectedCost = 0, rangePrintedCost = 0, rangeRejectedCost = 0;
  DbEngine.GetEntriesInfoReport1(today, chosen, first, last, printed, rejected, printedCost, rejectedCost, printers,
                                 users, computers, rangePrinted, rangeRejected, rangePrintedCost, rangeRejectedCost,
                                 printerDays, userDays, computerDays);
  const ListCaches view = ListView();
  const auto average = [&](int64_t total) {
    return Format(u"%.1f", static_cast<double>(static_cast<float>(total) / static_cast<float>(days)));
  };
  const auto share = [&](double day, double total) { return Format(u"%.1f", static_cast<double>(Share(day, total, days))); };
  std::u16string chosenText, firstText, lastText;
  TimeToText(chosen, chosenText, 0);
  TimeToText(first, firstText, 0);
  TimeToText(last, lastText, 0);

  std::u16string reply(kDeclaration);
  reply += u"\t\t <velmo30>\t\t <info1>\t\t <now>";
  reply += Leaf(u"date", chosenText);
  reply += Leaf(u"pages_printed", Count(printed)) + Leaf(u"pages_printed_perc", share(printed, rangePrinted));
  reply += Leaf(u"pages_rejected", Count(rejected)) + Leaf(u"pages_rejected_perc", share(rejected, rangeRejected));
  reply += Leaf(u"cost_printed", Money(printedCost)) +
           Leaf(u"cost_printed_perc", share(printedCost / 1000.0, rangePrintedCost / 1000.0));
  reply += Leaf(u"cost_rejected", Money(rejectedCost)) +
           Leaf(u"cost_rejected_perc", share(rejectedCost / 1000.0, rangeRejectedCost / 1000.0));
  reply += Leaf(u"printers", Count(printers)) + Leaf(u"printers_perc", share(printers, printerDays));
  reply += Leaf(u"users", Count(users)) + Leaf(u"users_perc", share(users, userDays));
  reply += Leaf(u"computers", Count(computers)) + Leaf(u"computers_perc", share(computers, computerDays));
  reply += u"\t\t </now>\t\t <compare>";
  reply += Leaf(u"date_from", firstText) + Leaf(u"date_to", lastText);
  reply += Leaf(u"average_pages_printed", average(rangePrinted)) +
           Leaf(u"average_pages_rejected", average(rangeRejected));
  reply += Leaf(u"average_cost_printed", Money(rangePrintedCost / days)) +
           Leaf(u"average_cost_rejected", Money(rangeRejectedCost / days));
  reply += Leaf(u"average_printers", average(printerDays)) + Leaf(u"average_users", average(userDays)) +
           Leaf(u"average_computers", average(computerDays));
  reply += u"\t\t </compare>\t\t <total>";
  reply += Leaf(u"total_users", Count(LiveCount(view.Users))) +
           Leaf(u"total_printers", Count(LiveCount(view.Printers))) +
           Leaf(u"total_computers", Count(LiveCount(view.Computers)));
  reply += u"\t\t </total>\t\t </info1>\t\t </velmo30>";
  return reply;
}

std::u16string CDbWeb30::QueryInfo(const ApiParamMap& params) {
  const int32_t kind = ParseObjectKind(ApiParam(params, u"type"));
  const int32_t id = WideTextToInt(ApiParam(params, u"id"));
  const auto share = [](double part, double all) {
    return Format(u"%.2f", all == 0 ? 0.0 : static_cast<double>(static_cast<float>(part) * 100.0f / static_cast<float>(all)));
  };
  std::u16string reply(kDeclaration);
  reply += u"\t\t <velmo30>\t\t <info>";
  const char16_t* groups[] = {u"today", u"week", u"month"};
  for (int32_t period = 0; period < 3; ++period) {
    int32_t printed = 0, rejected = 0, allPrinted = 0, allRejected = 0;
    int64_t printedCost = 0, rejectedCost = 0, allPrintedCost = 0, allRejectedCost = 0;
    const time_t now = Now();
    DbEngine.GetEntriesInfoReport(kind, id, period, now, now, printed, rejected, allPrinted, allRejected, printedCost,
                                  rejectedCost, allPrintedCost, allRejectedCost);
    reply += std::u16string(u"\t\t <") + groups[period] + u">";
    reply += Leaf(u"pages_printed", Count(printed)) + Leaf(u"pages_printed_perc", share(printed, allPrinted));
    reply += Leaf(u"pages_rejected", Count(rejected)) + Leaf(u"pages_rejected_perc", share(rejected, allRejected));
    reply += Leaf(u"cost_printed", Money(printedCost)) +
             Leaf(u"cost_printed_perc", share(printedCost / 1000.0, allPrintedCost / 1000.0));
    reply += Leaf(u"cost_rejected", Money(rejectedCost)) +
             Leaf(u"cost_rejected_perc", share(rejectedCost / 1000.0, allRejectedCost / 1000.0));
    reply += std::u16string(u"\t\t </") + groups[period] + u">";
  }
  reply += u"\t\t </info>\t\t </velmo30>";
  return reply;
}
