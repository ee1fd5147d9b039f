// The statement texts of the engines that cannot run here (SQL Server, Oracle), held to the
// reviewed text, with the others beside them where they differ.
#include "Kestrum/DbEngine30/PrintLogSql.h"

#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"

#include <gtest/gtest.h>

TEST(PrintLogSqlTest, NewestEntryAndLastIdsPerEngine) {
  struct Case {
    int32_t type;
    const char16_t* newest;
    const char16_t* last;
    const char16_t* held;
  } cases[] = {
      {kDbSqlServer, u"SELECT TOP 1 * FROM Entries ORDER BY DTime DESC", u"SELECT TOP 40 ID FROM Entries ORDER BY DTime DESC",
       u"SELECT TOP 40 ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC"},
      {kDbOracle, u"SELECT * FROM (SELECT * FROM Entries ORDER BY DTime DESC) WHERE ROWNUM < 2",
       u"SELECT ID FROM (SELECT ID FROM Entries ORDER BY DTime DESC) WHERE ROWNUM < 41",
       u"SELECT ID FROM (SELECT ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC) WHERE ROWNUM < 41"},
      {kDbMySql, u"SELECT * FROM Entries ORDER BY DTime DESC LIMIT 1 ", u"SELECT ID FROM Entries ORDER BY DTime DESC LIMIT 40",
       u"SELECT ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC LIMIT 40"},
      {kDbSqlite,
       u"SELECT ID,DateID,UserID,ComputerID,PrinterID,PaperTypeID,Document,Datatype,DTime,TotalPages,Copies,Color,"
       u"Duplex,JobSize,Cost,Status,Reason FROM Entries ORDER BY DTime DESC LIMIT 1 ",
       u"SELECT ID FROM Entries ORDER BY DTime DESC LIMIT 40",
       u"SELECT ID FROM Entries WHERE Status = 2 OR Status = 3 ORDER BY DTime DESC LIMIT 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(EntriesQuerySql(c.type, 0, 4, 0, 0, 0), c.newest);
    EXPECT_EQ(EntriesLastNumSql(c.type, 40, 0), c.last);
    EXPECT_EQ(EntriesLastNumSql(c.type, 40, 1), c.held);
  }
}

TEST(PrintLogSqlTest, EntriesOfAnObject) {
  for (int32_t type : {kDbSqlServer, kDbOracle}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(EntriesQuerySql(type, 0, 0, 1, 2, 3), u"SELECT * FROM Entries ORDER BY DTime ASC");
    EXPECT_EQ(EntriesQuerySql(type, 2, 3, 20240501, 20240531, 7),
              u"SELECT * FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND UserID = 7 ORDER BY DTime ASC");
    EXPECT_EQ(EntriesQuerySql(type, 5, 3, 20240501, 20240531, 7),
              u"SELECT * FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND  PrinterID IN (SELECT ID FROM "
              u"Printers WHERE ComputerID = 7) ORDER BY DTime ASC");
    EXPECT_EQ(EntriesQuerySql(type, 1, 3, 20240501, 20240531, 7),
              u"SELECT * FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 AND  (PrinterID IN (SELECT ID FROM "
              u"Printers WHERE GroupID = 7) OR UserID IN (SELECT ID FROM Users WHERE GroupID = 7) OR ComputerID IN "
              u"(SELECT ID FROM Computers WHERE GroupID = 7) ) ORDER BY DTime ASC");
    EXPECT_EQ(EntriesQuerySql(type, 8, 3, 20240501, 20240531, 7),
              u"SELECT * FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 ORDER BY DTime ASC");
  }
}

TEST(PrintLogSqlTest, FilteredIdsAndTotals) {
  EntryIdFilter f;
  f.printerId = 4;
  f.pagesCompare = 1;
  f.pages = 10;
  f.useColor = 1;
  f.costCompare = 3;
  f.cost.value = 1500;
  f.useStatus = 1;
  f.serverId = 9;
  f.fromId = 20240501;
  f.toId = 20240502;
  EXPECT_EQ(EntriesIdsSql(kDbSqlServer, f, u"ASC"),
            u"SELECT ID FROM Entries   WHERE  PrinterID = 4 AND TotalPages <= 10 AND Color = 0 AND Cost = 1500 AND "
            u"Status = 0 AND PrinterID IN (SELECT ID FROM Printers WHERE ComputerID = 9) AND DateID >= 20240501 AND "
            u"DateID <= 20240502 ORDER BY ID ASC");
  EntryIdFilter all;
  all.period = 5;
  EXPECT_EQ(EntriesIdsSql(kDbOracle, all, u"asc"), u"SELECT ID FROM Entries   ORDER BY ID DESC");
  EXPECT_EQ(EntriesIdsSql(kDbSqlite, all, u"ASC"), u"SELECT ID FROM Entries  ORDER BY ID ASC");

  EXPECT_EQ(PrintInfoSql(kDbOracle, 3, 0, 20240501, 20240531),
            u"SELECT ComputerID as ID, SUM(TotalPages) as TPages, SUM(Cost) as TCost FROM Entries WHERE DateID >= "
            u"20240501 AND DateID <= 20240531 AND Status = 0 GROUP BY ComputerID ORDER BY ComputerID");
  EXPECT_EQ(PrintInfoSql(kDbSqlite, 2, 1, 20240501, 20240531),
            u"SELECT UserID, SUM(TotalPages), SUM(Cost) FROM Entries WHERE DateID >= 20240501 AND DateID <= 20240531 "
            u"AND Status = 1 GROUP BY UserID ORDER BY UserID");
  EXPECT_EQ(PrintInfoSql(kDbSqlServer, 6, 1, 1, 2), u"");
}

TEST(PrintLogSqlTest, EventDayAndCleanConditionsPerEngine) {
  struct Case {
    int32_t type;
    const char16_t* day;
    const char16_t* clean;
  } cases[] = {
      {kDbSqlServer, u" DATEPART(yyyy, DateTime) = 2024 AND DATEPART(mm, DateTime) = 5 AND DATEPART(dd, DateTime) = 5",
       u" DateTime < CONVERT(datetime, '20240505', 112)"},
      {kDbOracle,
       u" to_number(to_char(DateTime, 'YYYY')) = 2024 AND to_number(to_char(DateTime, 'MM')) = 5 AND "
       u"to_number(to_char(DateTime, 'DD')) = 5",
       u" DateTime < TO_DATE('2024-05-05','YYYY-MM-DD')"},
      {kDbAccess, u" DATEPART('yyyy', DateTime) = 2024 AND DATEPART('m', DateTime) = 5 AND DATEPART('d', DateTime) = 5",
       u" DateTime < #2024-05-05#"},
      {kDbMySql, u" YEAR(DateTime) = 2024 AND MONTH(DateTime) = 5 AND DAY(DateTime) = 5", u" DateTime < '2024-05-05'"},
      {kDbPostgreSql,
       u" EXTRACT(YEAR FROM DateTime) = 2024 AND EXTRACT(MONTH FROM DateTime) = 5 AND EXTRACT(DAY FROM DateTime) = 5",
       u" DateTime < to_date('2024-05-05','YYYY-MM-DD')"},
      {kDbSqlite,
       u" WHERE CAST(strftime('%Y', DateTime) AS INTEGER) = 2024 AND CAST(strftime('%m', DateTime) AS INTEGER) = 5 AND "
       u"CAST(strftime('%d', DateTime) AS INTEGER) = 5",
       u" DateTime < date('2024-05-05')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(EventDayCondition(c.type, 2024, 5, 5), c.day);
    EXPECT_EQ(EventCleanCondition(c.type, u"2024-05-05"), c.clean);
  }
}

TEST(PrintLogSqlTest, PeriodsResolveToDays) {
  // Wednesday 2024-05-08 15:00 local.
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = 4;
  t.tm_mday = 8;
  t.tm_hour = 15;
  t.tm_isdst = -1;
  const time_t now = mktime(&t);
  auto days = [&](int32_t period, time_t from, time_t to) {
    ResolveLogPeriod(period, now, from, to);
    return std::make_pair(DateIdFromTime(from), DateIdFromTime(to));
  };
  EXPECT_EQ(days(0, 0, 0), std::make_pair(20240508, 20240508));
  EXPECT_EQ(days(1, 0, now), std::make_pair(20240505, 20240508));  // from the Sunday
  // Whatever end was passed, in the past or ahead: this week, this month, today, up to now.
  for (time_t end : {now - 86400 * 500, now + 86400 * 2}) {
    EXPECT_EQ(days(0, 0, end), std::make_pair(20240508, 20240508));
    EXPECT_EQ(days(1, 0, end), std::make_pair(20240505, 20240508));
    EXPECT_EQ(days(2, 0, end), std::make_pair(20240501, 20240508));
  }
  EXPECT_EQ(days(2, 0, 0), std::make_pair(20240501, 20240508));
  EXPECT_EQ(days(3, now - 86400 * 9, now - 86400), std::make_pair(20240429, 20240507));
}

TEST(PrintLogSqlTest, SqliteShorteningCountsQuotesTwice) {
  EXPECT_EQ(DbLiteEntryText(u"  it's  ", 250), u"it's");
  EXPECT_EQ(DbLiteEntryText(std::u16string(124, u'\'') + u"ab", 250), std::u16string(124, u'\'') + u"ab");
  EXPECT_EQ(DbLiteEntryText(std::u16string(125, u'\'') + u"a", 250), std::u16string(123, u'\'') + u"...");
}
