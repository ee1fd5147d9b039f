#include "Kestrum/DbWeb30/tests/ListCachesFixture.h"

namespace {

class DisplayNamesTest : public ListCachesTest {
 protected:
  void SetUp() override {
    ListCachesTest::SetUp();
    users_[1] = Named(u"alice");
    computers_[2] = Named(u"\\\\PC2");
    groups_[3].Name = u"Sales";
    servers_[10] = Named(u"\\\\SRV");
    servers_[11] = Named(u"");
    printers_[20] = Printer(u"HP", 10);
    printers_[21] = Printer(u"Canon", 10, u" Front desk ");
    printers_[22] = Printer(u"Net", 10, u"", 1);
    printers_[23] = Printer(u"Old", 10, u"Gone");
    printers_[23].Removed = 1;
    printers_[24] = Printer(u"Blank", 10, u" \t ");
    printers_[25] = Printer(u"Lonely", 77);
    printers_[26] = Printer(u"Nameless", 11);
    paperTypes_[9].Name = u"A4";
    paperTypes_[9].Format = u"210x297";
    reasons_[5] = u"Quota exceeded";
    Publish();
  }
};

TEST_F(DisplayNamesTest, LookUpsAndTheirFallbacks) {
  EXPECT_EQ(view_.GetUserNameById(1), u"alice");
  EXPECT_EQ(view_.GetUserNameById(99), u"Unknown");
  EXPECT_EQ(view_.GetUserNameById(-1), u"Unknown");
  EXPECT_EQ(view_.GetComputerNameById(2), u"\\\\PC2");
  EXPECT_EQ(view_.GetComputerNameById(3), u"Unknown");
  EXPECT_EQ(view_.GetGroupNameById(3), u"Sales");
  EXPECT_EQ(view_.GetGroupNameById(4), u"Unknown");
  EXPECT_EQ(view_.GetServerNameById(10), u"\\\\SRV");
  EXPECT_EQ(view_.GetServerNameById(12), u"");
  EXPECT_EQ(view_.GetReasonName(5), u"Quota exceeded");
  EXPECT_EQ(view_.GetReasonName(6), u"Unknown");
  EXPECT_EQ(view_.GetPaperTypeName(9), u"A4");
  EXPECT_EQ(view_.GetPaperTypeName(255), u"Unknown");
  EXPECT_EQ(view_.GetPaperTypeName(256), u"Custom");
  EXPECT_EQ(view_.GetPaperTypeName(-4), u"Unknown");
  EXPECT_EQ(view_.GetPaperFormat(9), u"210x297");
  EXPECT_EQ(view_.GetPaperFormat(300), u"Unknown");
  EXPECT_EQ(view_.GetPrinterServerId(20), 10);
  EXPECT_EQ(view_.GetPrinterServerId(99), 0);
  EXPECT_EQ(view_.IsNetworkPrinter(22), 1);
  EXPECT_EQ(view_.IsNetworkPrinter(20), 0);
  EXPECT_EQ(view_.IsNetworkPrinter(99), 0);
}

TEST_F(DisplayNamesTest, PrinterNames) {
  struct Row {
    int32_t id;
    std::u16string server, display, full;
  } rows[] = {
      {20, u"\\\\SRV", u"HP", u"\\\\SRV\\HP"},
      {21, u"\\\\SRV", u" Front desk ", u"\\\\SRV\\ Front desk "},
      {22, u"\\\\SRV", u"Net", u"Net"},  // network printer: no server part
      {23, u"\\\\SRV", u"Old", u"\\\\SRV\\Gone"},  // removed: the display name drops the alias
      {24, u"\\\\SRV", u"Blank", u"\\\\SRV\\Blank"},  // a blank alias is not set
      {25, u"", u"Lonely", u"Lonely"},  // print server not cached
      {26, u"", u"Nameless", u"Nameless"},  // print server without a name
      {99, u"Unknown", u"Unknown", u"Unknown"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(view_.GetPrinterServerName(row.id), row.server) << row.id;
    EXPECT_EQ(view_.GetPrinterDisplayName(row.id), row.display) << row.id;
    EXPECT_EQ(view_.GetPrinterFullName(row.id), row.full) << row.id;
  }
}

TEST_F(DisplayNamesTest, ServerPrinterListsAndLinks) {
  EXPECT_EQ(view_.GetServerPrinterNames(10, u", "), u"HP,  Front desk , Net, Gone, Blank");
  EXPECT_EQ(view_.GetServerPrinterNames(12, u", "), u"");
  EXPECT_EQ(view_.GetServerPrinterLinks(10, u", "),
            u"<a href='printer.html?id=20'>HP</a>, <a href='printer.html?id=21'> Front desk </a>, "
            u"<a href='nprinter.html?id=22'>Net</a>, <a href='printer.html?id=24'>Blank</a>");
  EXPECT_EQ(view_.GetServerPrinterLinksCData(11, u", "),
            u"<![CDATA[<a href=\"printer.html?id=26\">Nameless</a>]]>");
}

TEST_F(DisplayNamesTest, ObjectLinks) {
  EXPECT_EQ(ListCaches::MakeObjectLink(kLinkUser, 7, u"bob", u"'"), u"<a href='user.html?id=7'>bob</a>");
  EXPECT_EQ(ListCaches::MakeObjectLink(kLinkGroup, 0, u"bob", u"'"), u"bob");
  EXPECT_EQ(ListCaches::MakeObjectLink(9, 5, u"x", u"\""), u"<a href=\"#\">x</a>");
  EXPECT_EQ(ListCaches::MakeObjectLinkCData(kLinkServer, 0, u"s", u"\""), u"<![CDATA[s]]>");
  EXPECT_EQ(ListCaches::MakeObjectLinkCData(kLinkNetworkPrinter, 3, u"p", u"\""),
            u"<![CDATA[<a href=\"nprinter.html?id=3\">p</a>]]>");
  // Names are text, not markup, and cannot close the CDATA section.
  EXPECT_EQ(ListCaches::MakeObjectLinkCData(kLinkUser, 1, u"<b>x]]>&", u"\""),
            u"<![CDATA[<a href=\"user.html?id=1\">&lt;b&gt;x]]&gt;&amp;</a>]]>");
}

TEST_F(DisplayNamesTest, JobCells) {
  const std::u16string open7 =
      u"<a class=\"linkpageimg\" data-toggle=\"modal\" data-target=\"#printjob-form\" jobid=\"7\">";
  EXPECT_EQ(ListCaches::MakeJobLinkCData(7, u"doc"), u"<![CDATA[" + open7 + u"doc</a>]]>");
  EXPECT_EQ(ListCaches::MakeJobImageLinkCData(7, u"doc"),
            u"<![CDATA[<a href=\"#\" class=\"linkpageimg\" data-toggle=\"modal\" data-target=\"#printjob-form\" "
            u"jobid=\"7\">doc</a>]]>");
  auto settings = std::make_shared<ServerSettings>();
  settings->ShowImageInLog = 0;
  view_.Settings = settings;
  EXPECT_EQ(view_.MakeJobImagesCell(7, u"doc", u"<img src='t.png'/>"),
            u"<![CDATA[" + open7 + u"<img class=\"pageimg\"/></a>" + open7 + u"doc</a>]]>");
  EXPECT_EQ(view_.MakeJobImagesCell(0, u"doc", u"thumbs"),
            u"<![CDATA[<a class=\"linkpageimg\" data-toggle=\"modal\" data-target=\"#printjob-form\" "
            u"jobid=\"0\">doc</a>]]>");
  settings->ShowImageInLog = 1;
  EXPECT_EQ(view_.MakeJobImagesCell(7, u"a]]>b", u"<img/>"),
            u"<![CDATA[" + open7 + u"<img/></a><br/>" + open7 + u"a]]&gt;b</a>]]>");
}

TEST_F(DisplayNamesTest, ReportRowNames) {
  std::map<uint32_t, PrintInfoRecord> rows;
  rows[1].ID = 1;
  rows[2].ID = 23;
  rows[2].Name = u"before";
  auto named = rows;
  view_.FillObjectNames(named, kReportUsers);
  EXPECT_EQ(named[1].Name, u"alice");
  EXPECT_EQ(named[2].Name, u"Unknown");
  named = rows;
  view_.FillObjectNames(named, kReportPrinters);
  EXPECT_EQ(named[2].Name, u"Old");
  for (int32_t kind : {1, 5}) {
    named = rows;
    view_.FillObjectNames(named, kind);
    EXPECT_EQ(named[2].Name, u"before");
  }
}

}  // namespace
