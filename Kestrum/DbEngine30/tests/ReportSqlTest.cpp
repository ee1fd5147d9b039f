// The report statements of the engines that are not run in the tests (SQL Server, Oracle,
// MySQL, Access), checked as texts, and the value texts.
#include "Kestrum/DbEngine30/ReportSql.h"
#include "platform/text/CharsetConvert.h"

#include <gtest/gtest.h>

static std::vector<int64_t> Values(const SqlArgs& params) {
  std::vector<int64_t> out;
  for (const SqlArg& p : params) out.push_back(p.i);
  return out;
}

TEST(ReportSqlTest, ConditionBindsEveryValue) {
  EntryIdFilter f;
  f.serverId = 5, f.groupId = 6, f.printerId = 1, f.userId = 2, f.computerId = 3, f.paperTypeId = 4;
  f.pagesCompare = 1, f.pages = 10, f.useColor = 1, f.color = 7, f.useDuplex = 1, f.duplex = 0;
  f.sizeCompare = 2, f.size = 4096, f.costCompare = 3, f.cost = CAmount{1500};
  f.useStatus = 1, f.status = 0, f.useReason = 1, f.reason = 12;
  ReportCondition c = MakeReportCondition(f, 20240301, 20240331, false);
  EXPECT_EQ(WideToUtf8(c.text),
            " PrinterID = ? AND UserID = ? AND ComputerID = ? AND PaperTypeID = ? AND TotalPages <= ? AND Color = ? "
            "AND Duplex = ? AND JobSize >= ? AND Cost = ? AND Status = ? AND Reason = ? AND PrinterID IN (SELECT ID "
            "FROM Printers WHERE ComputerID = ?) AND (PrinterID IN (SELECT ID FROM Printers WHERE GroupID = ?) OR "
            "UserID IN (SELECT ID FROM Users WHERE GroupID = ?) OR ComputerID IN (SELECT ID FROM Computers WHERE "
            "GroupID = ?)) AND DateID >= ? AND DateID <= ?");
  EXPECT_EQ(Values(c.params), (std::vector<int64_t>{1, 2, 3, 4, 10, 1, 0, 4096, 1500, 0, 12, 5, 6, 6, 6, 20240301,
                                                    20240331}));
  c = MakeReportCondition(EntryIdFilter{}, 20240305, 20240309, true);
  EXPECT_EQ(WideToUtf8(c.text), " DateID = ?");
  EXPECT_EQ(Values(c.params), std::vector<int64_t>{20240305});
}

TEST(ReportSqlTest, HourlyAndDailyPerEngine) {
  const ReportCondition c = MakeReportCondition(EntryIdFilter{}, 20240301, 20240331, false);
  const struct {
    int32_t type;
    const char* hourly;
  } cases[] = {
      {kDbSqlServer,
       "SELECT DATEPART(hh, DTime), SUM(CASE WHEN Status = 1 THEN TotalPages END), SUM(CASE WHEN Status = 0 THEN "
       "TotalPages END) FROM Entries WHERE DateID >= ? AND DateID <= ? AND (Status = 1 OR Status = 0) GROUP BY "
       "DATEPART(hh, DTime)"},
      {kDbOracle,
       "SELECT to_number(to_char(DTime, 'HH24')), SUM(CASE WHEN Status = 1 THEN TotalPages END), SUM(CASE WHEN "
       "Status = 0 THEN TotalPages END) FROM Entries WHERE DateID >= ? AND DateID <= ? AND (Status = 1 OR Status = "
       "0) GROUP BY to_number(to_char(DTime, 'HH24'))"},
      {kDbMySql,
       "SELECT HOUR(DTime), SUM(CASE WHEN Status = 1 THEN TotalPages END), SUM(CASE WHEN Status = 0 THEN TotalPages "
       "END) FROM Entries WHERE DateID >= ? AND DateID <= ? AND (Status = 1 OR Status = 0) GROUP BY HOUR(DTime)"},
      {kDbAccess,
       "SELECT DATEPART('h', DTime), SUM(IIF(Status = 1, TotalPages, NULL)), SUM(IIF(Status = 0, TotalPages, NULL)) "
       "FROM Entries WHERE DateID >= ? AND DateID <= ? AND (Status = 1 OR Status = 0) GROUP BY DATEPART('h', "
       "DTime)"},
  };
  for (const auto& k : cases) EXPECT_EQ(WideToUtf8(ReportHourlySql(k.type, u"TotalPages", c).sql), k.hourly);
  EXPECT_EQ(WideToUtf8(ReportDailySql(kDbOracle, u"Cost", c).sql),
            "SELECT DateID, SUM(CASE WHEN Status = 1 THEN Cost END), SUM(CASE WHEN Status = 0 THEN Cost END) FROM "
            "Entries WHERE DateID >= ? AND DateID <= ? AND (Status = 1 OR Status = 0) GROUP BY DateID");
}

// The row limit of a top list cuts the ordered groups on every engine; on Oracle, whose ROWNUM
// is counted before ORDER BY, the ordered groups are a subquery.
TEST(ReportSqlTest, TopListLimitAfterOrdering) {
  const ReportCondition c = MakeReportCondition(EntryIdFilter{}, 20240301, 20240331, false);
  const std::string body =
      "UserID, SUM(TotalPages) AS Summa FROM Entries WHERE DateID >= ? AND DateID <= ? AND Status = 1 GROUP BY "
      "UserID ORDER BY SUM(TotalPages) DESC, UserID ASC";
  EXPECT_EQ(WideToUtf8(ReportTopSql(kDbSqlServer, u"TotalPages", u"UserID", c, 10).sql), "SELECT TOP 10 " + body);
  EXPECT_EQ(WideToUtf8(ReportTopSql(kDbAccess, u"TotalPages", u"UserID", c, 10).sql), "SELECT TOP 10 " + body);
  EXPECT_EQ(WideToUtf8(ReportTopSql(kDbOracle, u"TotalPages", u"UserID", c, 10).sql),
            "SELECT * FROM (SELECT " + body + ") WHERE ROWNUM <= 10");
  EXPECT_EQ(WideToUtf8(ReportTopSql(kDbMySql, u"TotalPages", u"UserID", c, 10).sql), "SELECT " + body + " LIMIT 10");
  for (int32_t type : {kDbSqlServer, kDbOracle, kDbMySql, kDbAccess})
    for (int32_t count : {0, -1})
      EXPECT_EQ(WideToUtf8(ReportTopSql(type, u"TotalPages", u"UserID", c, count).sql), "SELECT " + body);
  // SQLite groups by an expression, so that it reads the span's days, not the whole log; the
  // status is no index's key there. Walking the user index whole, the days are none either.
  EXPECT_EQ(WideToUtf8(ReportTopSql(kDbSqlite, u"TotalPages", u"UserID", c, 10).sql),
            "SELECT UserID, SUM(TotalPages) AS Summa FROM Entries WHERE DateID >= ? AND DateID <= ? AND +Status = 1 "
            "GROUP BY +UserID ORDER BY SUM(TotalPages) DESC, UserID ASC LIMIT 10");
  EXPECT_EQ(WideToUtf8(ReportTopSql(kDbSqlite, u"TotalPages", u"UserID", c, 10, ReportObjects::kObjectIndex).sql),
            "SELECT UserID, SUM(TotalPages) AS Summa FROM Entries WHERE +DateID >= ? AND +DateID <= ? AND +Status = 1 "
            "GROUP BY UserID ORDER BY SUM(TotalPages) DESC, UserID ASC LIMIT 10");
  EXPECT_EQ(WideToUtf8(ReportTopSql(kDbOracle, u"Cost", u"ComputerID", c, 3).sql),
            "SELECT * FROM (SELECT ComputerID, SUM(Cost) AS Summa FROM Entries WHERE DateID >= ? AND DateID <= ? AND "
            "Status = 1 GROUP BY ComputerID ORDER BY SUM(Cost) DESC, ComputerID ASC) WHERE ROWNUM <= 3");
}

TEST(ReportSqlTest, RejectedSumsOfTheListedObjects) {
  const ReportCondition c = MakeReportCondition(EntryIdFilter{}, 20240301, 20240331, false);
  ReportStatement s = ReportRejectedSql(kDbSqlServer, u"Cost", u"PrinterID", c, {7, 3, 9});
  EXPECT_EQ(WideToUtf8(s.sql),
            "SELECT PrinterID, SUM(Cost) FROM Entries WHERE DateID >= ? AND DateID <= ? AND Status = 0 AND PrinterID "
            "IN (?, ?, ?) GROUP BY PrinterID");
  EXPECT_EQ(Values(s.params), (std::vector<int64_t>{20240301, 20240331, 7, 3, 9}));
  s = ReportRejectedSql(kDbOracle, u"Cost", u"UserID", c, {});
  EXPECT_EQ(WideToUtf8(s.sql),
            "SELECT UserID, SUM(Cost) FROM Entries WHERE DateID >= ? AND DateID <= ? AND Status = 0 GROUP BY UserID");
}

TEST(ReportSqlTest, ValueTexts) {
  const struct {
    bool pages;
    int64_t sum;
    const char* text;
  } cases[] = {
      {true, 0, "0"},          {true, 6000000000, "6000000000"}, {false, 0, "0.000"},
      {false, 1500, "1.500"},  {false, 12500, "12.500"},         {false, -500, "-0.500"},
      {false, -1500, "-1.500"}, {false, 6000000000, "6000000.000"}, {false, 7, "0.007"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(ReportValueText(c.pages, c.sum)), c.text) << c.sum;
}
