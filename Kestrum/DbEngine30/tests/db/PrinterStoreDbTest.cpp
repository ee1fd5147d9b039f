// Printers on SQLite and PostgreSQL.
#include "Kestrum/DbEngine30/tests/db/DirectoryBackends.h"

class PrinterStoreTest : public DirectoryTest {
 protected:
  uint32_t Add(const std::u16string& name, uint32_t computer, int32_t networked = 0,
               const std::u16string& alias = u"") {
    return engine_->AddNewPrinter(1, computer, 2, 3, name, 1, 0, networked, alias, 1, CAmount{9}, CAmount{21}, 30,
                                  CAmount{8}, CAmount{20}, 25, CAmount{120}, CAmount{450}, 25, 1, 0, 0, 1);
  }
};
VELMORA_DIRECTORY_BACKENDS(PrinterStoreTest);

TEST_P(PrinterStoreTest, AddLookupAndLoad) {
  CDbEngine::PrinterMap map{{9, PrinterRecord{}}};
  ASSERT_TRUE(engine_->LoadPrinters(map));
  EXPECT_TRUE(map.empty());

  struct Case {
    const char16_t* name;
    uint32_t computer;
    uint32_t id;  // 0: refused
  } cases[] = {
      {u"  Laser 1 ", 4, 1}, {u"LASER 1", 4, 0},  {u"laser 1", 5, 2}, {u"O'Hara's \"HP\"", 0, 3},
      {u"   ", 4, 0},        {u"o'hara's \"hp\"", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Add(c.name, c.computer, 1, u"<b>&amp;'x'</b>"), c.id) << WideToUtf8NoThrow(c.name);

  PrinterRecord p;
  uint32_t id = 0;
  ASSERT_TRUE(engine_->QuickGetPrinterByName(u"laser 1", p, id, 4));
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(p.Name, u"Laser 1");  // stored trimmed
  EXPECT_EQ(p.Networked, 1);
  EXPECT_EQ(p.alias, u"<b>&amp;'x'</b>");  // markup in an alias stays an alias
  EXPECT_EQ(p.pcsgc.value, 9);
  EXPECT_EQ(p.pct, 1);
  EXPECT_EQ(p.bw, 1);
  // -1 by name: only printers without a print server; 0 finds the same.
  EXPECT_FALSE(engine_->QuickGetPrinterByName(u"Laser 1", p, id, -1));
  ASSERT_TRUE(engine_->QuickGetPrinterByName(u"O'HARA'S \"HP\"", p, id, -1));
  EXPECT_EQ(id, 3u);
  ASSERT_TRUE(engine_->QuickGetPrinterByName(u"o'hara's \"hp\"", p, id, 0));
  EXPECT_FALSE(engine_->QuickGetPrinterByName(u" ", p, id, 0));

  PrinterRecord byId;
  byId.Networked = 7;  // not read by ID
  ASSERT_TRUE(engine_->QuickGetPrinter(2, byId));
  EXPECT_EQ(byId.ComputerID, 5);
  EXPECT_EQ(byId.Networked, 7);
  EXPECT_FALSE(engine_->QuickGetPrinter(2, byId, 4));
  EXPECT_TRUE(engine_->QuickGetPrinter(3, byId, 0));
  EXPECT_FALSE(engine_->QuickGetPrinter(99, byId));

  ASSERT_TRUE(engine_->LoadPrinters(map));
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[3].Name, u"O'Hara's \"HP\"");
  EXPECT_EQ(map[2].QuotaID, 2);
  EXPECT_EQ(map[2].RestrictionID, 3);

  // An empty or broken Info loads with the record's defaults.
  Exec(u"UPDATE Printers SET Info = 'not xml <' WHERE ID = 2");
  ASSERT_TRUE(engine_->LoadPrinters(map));
  EXPECT_EQ(map[2].pct, 0);
  EXPECT_EQ(map[2].pcsgc.value, 8);
  EXPECT_EQ(map[2].svimgs, 1);
}

TEST_P(PrinterStoreTest, ChangeAndStatus) {
  ASSERT_EQ(Add(u"P1", 4), 1u);
  const time_t reset = TimeFromDateId(20240305);
  ASSERT_TRUE(engine_->ChangePrinter(1, 11, 12, 13, 14, u"renamed?", 1, 2, 1, u"Bob's </alias>", 3, CAmount{1},
                                     CAmount{2}, 3, CAmount{4}, CAmount{5}, 6, CAmount{7}, CAmount{8}, 9, 0, 1, 1, reset,
                                     0));
  PrinterRecord p;
  uint32_t id = 0;
  ASSERT_TRUE(engine_->QuickGetPrinterByName(u"P1", p, id, 12));  // never renamed
  EXPECT_EQ(p.GroupID, 11);
  EXPECT_EQ(p.QuotaID, 13);
  EXPECT_EQ(p.RestrictionID, 14);
  EXPECT_EQ(p.Enabled, 1);
  EXPECT_EQ(p.Monitored, 0);  // 2 is written 0
  EXPECT_EQ(p.Networked, 1);
  EXPECT_EQ(p.alias, u"Bob's </alias>");
  EXPECT_EQ(p.pct, 3);
  EXPECT_EQ(p.pcldd, 9);
  EXPECT_EQ(p.hv, 1);
  EXPECT_EQ(p.cntrst, reset);
  EXPECT_FALSE(engine_->ChangePrinter(77, 0, 0, 0, 0, u"", 1, 0, 0, u"", 0, CAmount{}, CAmount{}, 0, CAmount{},
                                      CAmount{}, 0, CAmount{}, CAmount{}, 0, 0, 0, 0, reset, 1));
  EXPECT_EQ(LoggedCount(u"nothing to read"), IsSqlite() ? 1 : 0);

  ASSERT_TRUE(engine_->ChangePrinterStatus(1, 0, 40000, -1));
  EXPECT_EQ(Scalar(u"SELECT Status FROM Printers WHERE ID = 1"), u"40000");
  EXPECT_EQ(Scalar(u"SELECT StatusJob FROM Printers WHERE ID = 1"), u"-1");
  ASSERT_TRUE(engine_->ChangePrinterStatus(1, 2, 5, 6));
  EXPECT_EQ(Scalar(u"SELECT Status FROM Printers WHERE ID = 1"), u"40000");
  EXPECT_EQ(Scalar(u"SELECT StatusJob FROM Printers WHERE ID = 1"), u"6");
  ASSERT_TRUE(engine_->ChangePrinterStatus(1, 1, 5, 7));
  EXPECT_EQ(Scalar(u"SELECT Status FROM Printers WHERE ID = 1"), u"5");
  EXPECT_EQ(Scalar(u"SELECT StatusJob FROM Printers WHERE ID = 1"), u"6");
  EXPECT_NE(Scalar(u"SELECT StatusLast FROM Printers WHERE ID = 1"), u"<none>");
  EXPECT_FALSE(engine_->ChangePrinterStatus(77, 0, 1, 1));
}

TEST_P(PrinterStoreTest, RemovalMarksTheRowAndResetsTheNetworkCount) {
  const std::u16string quoted = u"Net 'P1' \"x\"; --";
  ASSERT_EQ(Add(quoted, 0, 1), 1u);
  ASSERT_EQ(Add(u"Local", 4, 0), 2u);
  const std::u16string key = u"NetPrinter_Count_" + quoted;
  Exec(u"INSERT INTO Settings (SName, SValue) VALUES ('" + SqlEscapeQuotes(key) + u"', '1234')");
  Exec(u"INSERT INTO Settings (SName, SValue) VALUES ('NetPrinter_Count_Local', '77')");

  ASSERT_TRUE(engine_->RemovePrinter(1));
  EXPECT_EQ(Scalar(u"SELECT SValue FROM Settings WHERE SName = '" + SqlEscapeQuotes(key) + u"'"), u"0");
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM Settings WHERE SName = '" + SqlEscapeQuotes(key) + u"'"), u"1");
  CDbEngine::PrinterMap map;
  ASSERT_TRUE(engine_->LoadPrinters(map));
  EXPECT_EQ(map[1].Removed, 1);
  EXPECT_EQ(map[1].Name.rfind(quoted + u" - removed at ", 0), 0u);
  EXPECT_EQ(map[1].Name.size(), quoted.size() + 14 + 17);  // "MM/DD/YY hh:mm:ss"

  EXPECT_FALSE(engine_->RemovePrinter(1));  // already removed
  EXPECT_FALSE(engine_->RemovePrinter(99));
  ASSERT_TRUE(engine_->RemovePrinter(2));  // not networked: its setting stays
  EXPECT_EQ(Scalar(u"SELECT SValue FROM Settings WHERE SName = 'NetPrinter_Count_Local'"), u"77");
  // The bare name can be added again and gets a new ID.
  EXPECT_EQ(Add(quoted, 0, 1), 3u);
}
