#include "dataaccess/ADORecordset.h"

#include <gtest/gtest.h>

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "dataaccess/tests/db/ADOServerTest.h"

namespace {

class ADORecordsetTest : public ADOServerTest {
 protected:
  // Table "id key, name text, n int" with rows (1,'a',10) .. (count, ..).
  std::u16string People(int count) {
    auto t = MakeTable("people", u"id int PRIMARY KEY, name varchar(50), n int");
    for (int i = 1; i <= count; ++i)
      m_db.Execute(Format(u"INSERT INTO %s VALUES (%d, '%c', %d)", t, i, static_cast<char16_t>(u'a' + i - 1), i * 10));
    return t;
  }

  // The CADOException code of a call, 0 when it threw none.
  template <typename F>
  static uint32_t Raised(F f) {
    try {
      f();
    } catch (const CADOException& e) {
      return static_cast<uint32_t>(e.GetError());
    }
    return 0;
  }
};

TEST_P(ADORecordsetTest, OpenKindsAndTheQueryText) {
  auto t = People(3);
  CADORecordset rs(&m_db);
  for (int kind : {CADORecordset::openUnknown, CADORecordset::openQuery}) {
    ASSERT_TRUE(rs.Open(u"  \n SELECT * FROM " + t + u" ORDER BY id", kind));
    EXPECT_EQ(rs.GetQuery(), u"SELECT * FROM " + t + u" ORDER BY id");
    EXPECT_EQ(rs.GetRecordCount(), 3u);
    EXPECT_TRUE(rs.IsOpen());
  }
  ASSERT_TRUE(rs.Open(t, CADORecordset::openTable));
  EXPECT_EQ(rs.GetRecordCount(), 3u);
  EXPECT_FALSE(rs.Open(u"SELECT 1", 4));
  EXPECT_FALSE(rs.Open(u"SELECT 1", -1));
  EXPECT_FALSE(rs.IsOpen());

  // A statement without rows leaves the recordset closed.
  EXPECT_FALSE(rs.Open(u"UPDATE " + t + u" SET n = n"));

  EXPECT_NE(Raised([&] { rs.Open(u"   SELECT nope FROM " + t); }), 0u);
  const std::u16string text = rs.GetLastErrorString();
  EXPECT_EQ(text.rfind(u"Query = SELECT nope FROM " + t + u"\nCADORecordset Error\n\tCode = ", 0), 0u)
      << WideToUtf8(text);
  EXPECT_NE(text.find(u"\tDescription = "), std::u16string::npos);
}

TEST_P(ADORecordsetTest, CountsMovesAndAnEmptySet) {
  auto t = People(3);
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t + u" WHERE id > 100"));
  EXPECT_EQ(rs.GetRecordCount(), 0u);
  EXPECT_TRUE(rs.IsEof());
  EXPECT_TRUE(rs.IsBof());
  EXPECT_EQ(rs.GetPageCount(), 0);
  long n = 5;
  EXPECT_THROW(rs.GetFieldValue(u"n", n), CADOException);
  EXPECT_EQ(rs.GetLastError(), ADOErrNoCurrentRecord);

  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t + u" ORDER BY id"));
  EXPECT_FALSE(rs.IsBof());
  rs.MoveLast();
  EXPECT_TRUE(rs.GetFieldValue(u"ID", n));  // names match without regard to case
  EXPECT_EQ(n, 3);
  rs.MoveNext();
  EXPECT_TRUE(rs.IsEof());
  EXPECT_THROW(rs.MoveNext(), CADOComError);  // moves let the layer's error through
  rs.MoveFirst();
  EXPECT_TRUE(rs.GetFieldValue(0, n));
  EXPECT_EQ(n, 1);
  EXPECT_THROW(rs.GetFieldValue(7, n), CADOException);
  EXPECT_EQ(rs.GetLastError(), ADOErrItemNotFound);
  EXPECT_THROW(rs.GetFieldValue(u"missing", n), CADOException);
  EXPECT_THROW(rs.SetAbsolutePage(9), CADOComError);
}

TEST_P(ADORecordsetTest, TextReadings) {
  auto t = MakeTable("text", u"id int PRIMARY KEY, d " + TimestampType() + u", f real, g " + DoubleType() +
                                 u", big bigint, m decimal(20,4), s varchar(20)");
  m_db.Execute(u"INSERT INTO " + t + u" VALUES (1, '2024-03-05 07:08:09', 1.5, 0.1, 5000000000, "
               u"1234567890123.4567, NULL)");
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t));
  std::u16string s = u"<untouched>";
  EXPECT_TRUE(rs.GetFieldValue(u"d", s));
  EXPECT_EQ(s, u"2024-03-05 07:08:09");
  EXPECT_TRUE(rs.GetFieldValue(u"d", s, u"%d/%m/%Y"));
  EXPECT_EQ(s, u"05/03/2024");
  EXPECT_TRUE(rs.GetFieldValue(u"f", s));
  EXPECT_EQ(s, u"1.5");
  EXPECT_TRUE(rs.GetFieldValue(u"g", s));
  EXPECT_EQ(s, u"0.10000000000000000555");
  EXPECT_TRUE(rs.GetFieldValue(u"big", s));
  EXPECT_EQ(s, u"5000000000");
  EXPECT_TRUE(rs.GetFieldValue(u"m", s));
  EXPECT_EQ(s, u"1234567890123.4567");
  EXPECT_TRUE(rs.GetFieldValue(u"s", s));
  EXPECT_EQ(s, u"");
  EXPECT_TRUE(rs.IsFieldNull(u"s"));
  EXPECT_TRUE(rs.IsFieldEmpty(u"s"));

  CADODateTime d;
  ASSERT_TRUE(rs.GetFieldValue(u"d", d));
  ADODateFields f;
  ASSERT_TRUE(d.GetFields(f));
  EXPECT_EQ(f.year * 10000 + f.month * 100 + f.day, 20240305);
  CADODateTime untouched(2001, 1, 1);
  EXPECT_FALSE(rs.GetFieldValue(u"big", untouched));  // not a date: false, output as it was
  EXPECT_EQ(untouched, CADODateTime(2001, 1, 1));
  bool b = true;
  EXPECT_FALSE(rs.GetFieldValue(u"f", b));
  EXPECT_TRUE(b);
}

// MariaDB has no boolean type (its BOOLEAN is a tiny integer): PostgreSQL only.
class ADORecordsetPostgresTest : public ADORecordsetTest {};

TEST_P(ADORecordsetPostgresTest, BooleansReadAsTAndF) {
  auto t = MakeTable("bool", u"id int PRIMARY KEY, b boolean");
  m_db.Execute(u"INSERT INTO " + t + u" VALUES (1, true), (2, false), (3, NULL)");
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(u"SELECT b FROM " + t + u" ORDER BY id"));
  std::u16string s;
  bool b = false;
  EXPECT_TRUE(rs.GetFieldValue(0, s));
  EXPECT_EQ(s, u"T");
  EXPECT_TRUE(rs.GetFieldValue(0, b));
  EXPECT_TRUE(b);
  rs.MoveNext();
  EXPECT_TRUE(rs.GetFieldValue(0, s));
  EXPECT_EQ(s, u"F");
  rs.MoveNext();
  b = true;
  EXPECT_TRUE(rs.GetFieldValue(0, b));
  EXPECT_FALSE(b);
}

TEST_P(ADORecordsetTest, IntegerReadingsConvertOrThrow) {
  auto t = MakeTable("ints", u"id int PRIMARY KEY, f " + DoubleType() + u", s varchar(20), big bigint");
  m_db.Execute(u"INSERT INTO " + t + u" VALUES (1, 2.5, '42', 5000000000), (2, 3.5, 'abc', 4000000000), "
               u"(3, -2.5, ' 7 ', -1)");
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t + u" ORDER BY id"));
  int i = 0;
  unsigned long u = 0;
  EXPECT_TRUE(rs.GetFieldValue(u"f", i));
  EXPECT_EQ(i, 2);
  EXPECT_TRUE(rs.GetFieldValue(u"s", i));
  EXPECT_EQ(i, 42);
  EXPECT_EQ(Raised([&] { rs.GetFieldValue(u"big", i); }), ADOErrOverflow);
  EXPECT_EQ(rs.GetLastErrorString().rfind(u"Query = SELECT * FROM " + t, 0), 0u);

  rs.MoveNext();
  EXPECT_TRUE(rs.GetFieldValue(u"f", i));
  EXPECT_EQ(i, 4);
  EXPECT_EQ(Raised([&] { rs.GetFieldValue(u"s", i); }), ADOErrTypeMismatch);
  EXPECT_TRUE(rs.GetFieldValue(u"big", u));
  EXPECT_EQ(u, 4000000000ul);

  rs.MoveNext();
  EXPECT_TRUE(rs.GetFieldValue(u"f", i));
  EXPECT_EQ(i, -2);
  EXPECT_TRUE(rs.GetFieldValue(u"s", i));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(Raised([&] { rs.GetFieldValue(u"big", u); }), ADOErrOverflow);  // negative into unsigned
  EXPECT_EQ(Raised([&] { rs.GetFieldValue(u"f", u); }), ADOErrOverflow);
}

TEST_P(ADORecordsetTest, SettersNeedAPendingRowAndKeepWholeValues) {
  auto t = MakeTable("set", u"id int PRIMARY KEY, n int, s varchar(20), u bigint");
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(t, CADORecordset::openTable));
  EXPECT_TRUE(rs.Update());  // nothing pending
  EXPECT_FALSE(rs.SetFieldValue(u"n", 1));  // no AddNew or Edit yet
  ASSERT_TRUE(rs.AddNew());
  EXPECT_EQ(rs.GetEditMode(), CADORecordset::dbEditNew);
  EXPECT_TRUE(rs.SetFieldValue(u"id", 1));
  EXPECT_TRUE(rs.SetFieldValue(u"n", 70000));  // beyond 16 bits: kept whole
  EXPECT_TRUE(rs.SetFieldValue(u"s", std::u16string()));
  EXPECT_TRUE(rs.SetFieldValue(u"u", 4000000000ul));
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(rs.GetEditMode(), CADORecordset::dbEditNone);

  rs.SetEmptyTextAsNull(true);
  ASSERT_TRUE(rs.AddNew());
  rs.SetFieldValue(u"id", 2);
  rs.SetFieldValue(u"n", 300);
  rs.SetFieldValue(u"s", std::u16string());
  ASSERT_TRUE(rs.Update());
  rs.Close();

  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t + u" ORDER BY id"));
  long n = 0;
  rs.GetFieldValue(u"n", n);
  EXPECT_EQ(n, 70000);
  EXPECT_FALSE(rs.IsFieldNull(u"s"));  // an empty text stays an empty text
  unsigned long u = 0;
  rs.GetFieldValue(u"u", u);
  EXPECT_EQ(u, 4000000000ul);
  rs.MoveNext();
  rs.GetFieldValue(u"n", n);
  EXPECT_EQ(n, 300);
  EXPECT_TRUE(rs.IsFieldNull(u"s"));

  // A value that does not convert to the field's type is refused at assignment.
  rs.Edit();
  EXPECT_EQ(Raised([&] { rs.SetFieldValue(u"n", u"not a number"); }), ADOErrTypeMismatch);
  rs.CancelUpdate();
}

TEST_P(ADORecordsetTest, AddingToATableGivesBackTheKeyTheDatabaseAssigned) {
  auto t = MakeTable("auto", u"id " + AutoKey() + u", name varchar(50)");
  m_db.Execute(u"INSERT INTO " + t + u" (name) VALUES ('first'), ('second')");
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(t, CADORecordset::openTable));
  ASSERT_TRUE(rs.AddNew());
  rs.SetFieldValue(u"name", u"third");
  ASSERT_TRUE(rs.Update());
  long id = 0;
  ASSERT_TRUE(rs.GetFieldValue(u"id", id));
  EXPECT_EQ(id, 3);
  // Adding while a row is pending stores the pending one first.
  ASSERT_TRUE(rs.AddNew());
  rs.SetFieldValue(u"name", u"fourth");
  ASSERT_TRUE(rs.AddNew());
  rs.SetFieldValue(u"name", u"fifth");
  ASSERT_TRUE(rs.Update());
  rs.GetFieldValue(u"id", id);
  EXPECT_EQ(id, 5);

  // The table's other rows are read when something needs them, each row once.
  EXPECT_EQ(rs.GetRecordCount(), 5u);
  std::u16string name;
  rs.GetFieldValue(u"name", name);
  EXPECT_EQ(name, u"fifth");  // still on the row added last
  rs.MoveFirst();
  std::vector<std::u16string> names;
  for (; !rs.IsEof(); rs.MoveNext()) {
    rs.GetFieldValue(u"name", name);
    names.push_back(name);
  }
  EXPECT_EQ(names.size(), 5u);
  rs.Close();

  CADORecordset check(&m_db);
  ASSERT_TRUE(check.Open(u"SELECT name FROM " + t + u" WHERE id = 4"));
  check.GetFieldValue(0, name);
  EXPECT_EQ(name, u"fourth");
}

TEST_P(ADORecordsetTest, EditUpdatesByThePrimaryKey) {
  auto t = People(3);
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(u"SELECT n, name, id FROM " + t + u" WHERE id = 2"));
  rs.Edit();
  EXPECT_TRUE(rs.SetFieldValue(u"name", u"Zo\u00eb \U0001F5A8 '; DROP TABLE x; --"));
  EXPECT_TRUE(rs.SetFieldValue(u"n", 99L));
  std::u16string pending;
  rs.GetFieldValue(u"name", pending);  // the pending value reads back before the update
  EXPECT_EQ(pending, u"Zo\u00eb \U0001F5A8 '; DROP TABLE x; --");
  ASSERT_TRUE(rs.Update());
  rs.Close();

  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t + u" ORDER BY id"));
  std::vector<std::pair<std::u16string, long>> rows;
  for (; !rs.IsEof(); rs.MoveNext()) {
    std::u16string name;
    long n = 0;
    rs.GetFieldValue(u"name", name);
    rs.GetFieldValue(u"n", n);
    rows.emplace_back(name, n);
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::make_pair(std::u16string(u"a"), 10L));
  EXPECT_EQ(rows[1], std::make_pair(std::u16string(u"Zo\u00eb \U0001F5A8 '; DROP TABLE x; --"), 99L));
  EXPECT_EQ(rows[2], std::make_pair(std::u16string(u"c"), 30L));

  // Without the key among the columns the row cannot be found again.
  ASSERT_TRUE(rs.Open(u"SELECT name FROM " + t + u" WHERE id = 1"));
  rs.Edit();
  rs.SetFieldValue(u"name", u"x");
  EXPECT_NE(Raised([&] { rs.Update(); }), 0u);
  EXPECT_NE(rs.GetLastErrorString().find(u"Insufficient key column information"), std::u16string::npos);
  EXPECT_EQ(rs.GetEditMode(), CADORecordset::dbEditInProgress);  // still pending after the failure
  rs.CancelUpdate();

  // A row deleted by someone else since it was read.
  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t + u" WHERE id = 3"));
  m_db.Execute(u"DELETE FROM " + t + u" WHERE id = 3");
  rs.Edit();
  rs.SetFieldValue(u"n", 1);
  EXPECT_EQ(Raised([&] { rs.Update(); }), ADOErrRowNotFound);
}

TEST_P(ADORecordsetTest, DeleteFindFilterSortAndGetString) {
  auto t = People(5);
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(u"SELECT id, name FROM " + t + u" ORDER BY id"));
  ASSERT_TRUE(rs.FindFirst(u"name = 'C'"));
  long id = 0;
  rs.GetFieldValue(u"id", id);
  EXPECT_EQ(id, 3);
  EXPECT_FALSE(rs.FindNext());
  EXPECT_TRUE(rs.IsEof());
  EXPECT_TRUE(rs.Find(u"id < 3", CADORecordset::searchBackward));
  rs.GetFieldValue(u"id", id);
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(rs.FindNext());
  rs.GetFieldValue(u"id", id);
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(rs.Find(u"id = 1", 5));

  rs.MoveFirst();
  rs.MoveNext();
  ASSERT_TRUE(rs.Delete());  // row 2
  rs.MoveNext();
  rs.GetFieldValue(u"id", id);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(rs.GetRecordCount(), 4u);

  ASSERT_TRUE(rs.SetFilter(u"id >= 3 AND (name LIKE 'd*' OR name = 'e')"));
  EXPECT_EQ(rs.GetRecordCount(), 2u);
  ASSERT_TRUE(rs.SetFilter(u""));
  ASSERT_TRUE(rs.SetSort(u"id DESC"));
  EXPECT_EQ(rs.GetString(u",", u";", u"", 0), u"5,e;4,d;3,c;1,a;");
  EXPECT_TRUE(rs.IsEof());
  EXPECT_THROW(rs.SetFilter(u"nope = 1"), CADOException);
  rs.Close();

  ASSERT_TRUE(rs.Open(u"SELECT COUNT(*) FROM " + t));
  long count = 0;
  rs.GetFieldValue(0, count);
  EXPECT_EQ(count, 4);
}

TEST_P(ADORecordsetTest, LongValuesInChunks) {
  auto t = MakeTable("chunk", u"id int PRIMARY KEY, body " + LongTextType() + u", data " + BlobType());
  std::u16string body;
  for (int i = 0; i < 250; ++i) body += static_cast<char16_t>(u'A' + i % 26);
  body += u"\u00e9\u2603";
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);

  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(t, CADORecordset::openTable));
  ASSERT_TRUE(rs.AddNew());
  rs.SetFieldValue(u"id", 1);
  rs.SetFieldValue(u"body", body);
  ASSERT_TRUE(rs.AppendChunk(u"data", data.data(), 600));
  ASSERT_TRUE(rs.AppendChunk(u"data", data.data() + 600, 400));
  ASSERT_TRUE(rs.Update());
  rs.Close();

  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t));
  std::u16string read;
  ASSERT_TRUE(rs.GetChunk(u"body", read));
  EXPECT_EQ(read, body);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(rs.GetChunk(u"data", bytes));
  EXPECT_EQ(bytes, data);
  CADOFieldDesc info;
  ASSERT_TRUE(rs.GetFieldInfo(u"data", &info));
  EXPECT_EQ(info.m_lSize, 1000);
  EXPECT_EQ(info.m_strName, u"data");
  ASSERT_TRUE(rs.GetFieldInfo(0, &info));
  EXPECT_EQ(info.m_nType, 3);  // integer
  EXPECT_EQ(info.m_lDefinedSize, 4);
  EXPECT_THROW(rs.GetFieldInfo(9, &info), CADOComError);
}

TEST_P(ADORecordsetTest, ClonesRequeriesAndPagesAfterEdits) {
  auto t = People(3);
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.Open(u"SELECT * FROM " + t + u" ORDER BY id"));
  CADORecordset copy(&m_db);
  ASSERT_TRUE(rs.Clone(copy));
  rs.Edit();
  rs.SetFieldValue(u"name", u"changed");
  ASSERT_TRUE(rs.Update());
  std::u16string name;
  copy.GetFieldValue(u"name", name);
  EXPECT_EQ(name, u"changed");  // clones share their rows
  EXPECT_EQ(copy.GetRecordCount(), 3u);

  m_db.Execute(u"INSERT INTO " + t + u" VALUES (4, 'd', 40)");
  EXPECT_EQ(rs.GetRecordCount(), 3u);  // rows were read at open
  ASSERT_TRUE(rs.Requery());
  EXPECT_EQ(rs.GetRecordCount(), 4u);
  rs.SetPageSize(3);
  EXPECT_EQ(rs.GetPageSize(), 3);
  EXPECT_EQ(rs.GetPageCount(), 2);
  rs.SetAbsolutePage(2);
  EXPECT_EQ(rs.GetAbsolutePage(), 2);
  long id = 0;
  rs.GetFieldValue(u"id", id);
  EXPECT_EQ(id, 4);
}

TEST_P(ADORecordsetTest, SchemaOfTables) {
  auto t = People(1);
  CADORecordset rs(&m_db);
  ASSERT_TRUE(rs.OpenSchema(CADORecordset::schemaTables));
  bool found = false;
  for (; !rs.IsEof(); rs.MoveNext()) {
    std::u16string name;
    rs.GetFieldValue(u"TABLE_NAME", name);
    found = found || name == t;
  }
  EXPECT_TRUE(found);
  EXPECT_THROW(rs.OpenSchema(CADORecordset::schemaTables, u"{provider-specific}"), CADOException);
}

ADO_INSTANTIATE_SERVERS(ADORecordsetTest);
INSTANTIATE_TEST_SUITE_P(Servers, ADORecordsetPostgresTest, ::testing::Values(std::string("postgres")), ADOServerName);

}  // namespace
