#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "common/DateTime.h"
#include "Kestrum/DbWeb30/CellText.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
const std::u16string kEmpty = kDeclaration + u"<velmo30></velmo30>\r\n";

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

std::u16string ElementOf(const std::u16string& text, const std::u16string& name) {
  const std::u16string open = u"<" + name + u">";
  auto begin = text.find(open);
  if (begin == std::u16string::npos) return u"<missing>";
  begin += open.size();
  return text.substr(begin, text.find(u"</" + name + u">", begin) - begin);
}

std::vector<std::u16string> Ids(const std::u16string& reply) {
  std::vector<std::u16string> ids;
  for (size_t at = reply.find(u"<printer><id>"); at != std::u16string::npos; at = reply.find(u"<printer><id>", at + 1)) {
    const size_t begin = at + 13;
    ids.push_back(reply.substr(begin, reply.find(u'<', begin) - begin));
  }
  return ids;
}

class PrinterHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    CAmount balance;
    balance.value = 12500;
    quota_ = Engine().AddNewQuota(balance, 1, 0, 0, CAmount{}, 0);
    group_ = Engine().AddNewGroup(0, 0, u"R&D", 1);
    server_ = Engine().AddNewComputer(0, 0, 0, u"PS-01", 1);
    office_ = AddPrinter(u"Office", server_, u"Front <desk>", 0);
    lobby_ = AddPrinter(u"Lobby", server_, u"", 0);
    net_ = AddPrinter(u"192.0.2.5", 0, u"", 1);
    gone_ = AddPrinter(u"Gone", server_, u"", 0);
    ASSERT_TRUE(Engine().RemovePrinter(gone_));
    // Office gets the group and the quota, and is monitored.
    PrinterRecord office;
    ASSERT_TRUE(Engine().QuickGetPrinter(static_cast<int32_t>(office_), office));
    ASSERT_TRUE(Engine().ChangePrinter(office_, group_, server_, quota_, 0, office.Name, 1, 1, 0, office.alias, 0,
                                       office.pcsgc, office.pcscc, office.pcsdd, office.pcqgc, office.pcqcc,
                                       office.pcqdd, office.pclgc, office.pclcc, office.pcldd, 0, 0, 0,
                                       office.cntrst, 1));
    web_->Load();
  }

  uint32_t AddPrinter(const std::u16string& name, uint32_t computer, const std::u16string& alias, int32_t networked) {
    PrinterRecord d;
    return Engine().AddNewPrinter(0, computer, 0, 0, name, 1, networked, networked, alias, d.pct, d.pcsgc, d.pcscc,
                                  d.pcsdd, d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs);
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  PrinterRecord Cached(uint32_t id) { return web_->PrinterCache.Get()->at(id); }
  PrinterRecord Stored(uint32_t id) {
    CDbEngine::PrinterMap map;
    EXPECT_TRUE(Engine().LoadPrinters(map));
    return map.at(id);
  }
  void LogPages(uint32_t printer, int32_t pages, time_t when) {
    EntryRecord e;
    e.DTime = when;
    e.PrinterID = static_cast<int32_t>(printer);
    e.Status = 1;
    e.TotalPages = pages;
    e.Document = u"doc";
    e.Datatype = u"RAW";
    ASSERT_GT(Engine().AppendToLogDbLite(e), 0);
  }

  uint32_t quota_ = 0, group_ = 0, server_ = 0, office_ = 0, lobby_ = 0, net_ = 0, gone_ = 0;
};

TEST_F(PrinterHandlersTest, ListRowsTheLiveSortedPrinters) {
  web_->NetworkPrintersRefresh = 0;
  const std::u16string reply = Call(u"/queryprinters", {{u"sidx", u"printer"}});
  EXPECT_EQ(web_->NetworkPrintersRefresh, 1);
  EXPECT_EQ(reply.rfind(kDeclaration + u"<velmo30>\r\n\t\t<request>true</request>\r\n\t\t<currentpage>1</currentpage>\r\n"
                                       u"\t\t<totalpages>1</totalpages>\r\n\t\t<totalrecords>3</totalrecords>\r\n"
                                       u"\t<printers>\r\n",
                        0),
            0u);
  EXPECT_TRUE(reply.ends_with(u"</printer>\r\n\t</printers>\r\n</velmo30>"));
  // Sort names: the alias when set, else the server's name, a backslash and the name.
  EXPECT_EQ(Ids(reply), (std::vector<std::u16string>{IntToText(net_), IntToText(lobby_), IntToText(office_)}));
  EXPECT_FALSE(Contains(reply, u"Gone"));

  const std::u16string id = IntToText(office_);
  const std::u16string row = reply.substr(reply.find(u"<printer><id>" + id + u"<"));
  EXPECT_EQ(ElementOf(row, u"name"),
            u"<![CDATA[<a href=\"printer.html?id=" + id + u"\">Front &lt;desk&gt;</a>]]>");
  EXPECT_EQ(ElementOf(row, u"computer"),
            u"<![CDATA[<a href=\"computer.html?id=" + IntToText(server_) + u"\">\\\\PS-01</a>]]>");
  EXPECT_EQ(ElementOf(row, u"group"), u"<![CDATA[<a href=\"group.html?id=" + IntToText(group_) + u"\">R&amp;D</a>]]>");
  EXPECT_EQ(ElementOf(row, u"enabled"), u"Yes");
  EXPECT_EQ(ElementOf(row, u"monitored"), u"Yes");
  EXPECT_EQ(ElementOf(row, u"balance"), u"12.500");
  EXPECT_EQ(ElementOf(row, u"network"), u"No");
  EXPECT_EQ(ElementOf(row, u"counter"), u"0");
  EXPECT_TRUE(ElementOf(row, u"counter_reset").ends_with(u".000"));

  const std::u16string net = reply.substr(reply.find(u"<printer><id>" + IntToText(net_) + u"<"));
  EXPECT_EQ(ElementOf(net, u"name"), u"<![CDATA[<a href=\"nprinter.html?id=" + IntToText(net_) + u"\">192.0.2.5</a>]]>");
  EXPECT_EQ(ElementOf(net, u"computer"), u"<![CDATA[Network]]>");
  EXPECT_EQ(ElementOf(net, u"group"), u"<![CDATA[None]]>");
  EXPECT_EQ(ElementOf(net, u"balance"), u"");
  EXPECT_EQ(ElementOf(net, u"network"), u"Yes");
}

TEST_F(PrinterHandlersTest, ListSearchesAndSortsThePrinterColumns) {
  struct Case {
    ApiParamMap params;
    std::vector<uint32_t> ids;
  };
  const std::vector<Case> cases = {
      {{{u"sidx", u"monitored"}, {u"sord", u"desc"}}, {net_, office_, lobby_}},
      {{{u"_search", u"true"}, {u"searchField", u"monitored"}, {u"searchOper", u"eq"}, {u"searchString", u"Yes"}},
       {net_, office_}},
      {{{u"_search", u"true"}, {u"searchField", u"network"}, {u"searchOper", u"eq"}, {u"searchString", u"Yes"}},
       {net_}},
      {{{u"_search", u"true"}, {u"searchField", u"group"}, {u"searchOper", u"cn"}, {u"searchString", u""}}, {office_}},
      {{{u"_search", u"true"}, {u"searchField", u"printer"}, {u"searchOper", u"eq"}, {u"searchString", u"office"}},
       {office_}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> expected;
    for (uint32_t id : c.ids) expected.push_back(IntToText(id));
    EXPECT_EQ(Ids(Call(u"/queryprinters", c.params)), expected);
  }
}

TEST_F(PrinterHandlersTest, CounterCountsFromTheReset) {
  LogPages(lobby_, 7, Cached(lobby_).cntrst + 5);
  EXPECT_EQ(ElementOf(Call(u"/queryprinter", {{u"id", IntToText(lobby_)}}), u"counter"), u"7");
  now_ = Cached(lobby_).cntrst + 60;
  EXPECT_EQ(Call(u"/editprinter", {{u"id", IntToText(lobby_)}, {u"oper", u"counterreset"}}), kEmpty);
  EXPECT_EQ(Cached(lobby_).cntrst, now_.load());
  EXPECT_EQ(ElementOf(Call(u"/queryprinter", {{u"id", IntToText(lobby_)}}), u"counter"), u"0");
}

TEST_F(PrinterHandlersTest, CounterResetKeepsANetworkPrinterNetworked) {
  EXPECT_EQ(Call(u"/editprinter", {{u"id", IntToText(net_)}, {u"oper", u"counterreset"}}), kEmpty);
  EXPECT_EQ(Stored(net_).Networked, 1);
  EXPECT_EQ(Cached(net_).Networked, 1);
}

TEST_F(PrinterHandlersTest, OnePrinterReadsEverySetting) {
  EXPECT_EQ(Call(u"/queryprinter", {{u"id", u"9999"}}), kEmpty);
  EXPECT_EQ(Call(u"/queryprinter", {{u"id", u"abc"}}), kEmpty);
  const std::u16string reply = Call(u"/queryprinter", {{u"id", IntToText(lobby_)}});
  const std::u16string reset = ElementOf(reply, u"counter_reset");
  EXPECT_EQ(reply, kDeclaration + u"<velmo30><printer><name>Lobby</name><groupid>0</groupid><computerid>" +
                       IntToText(server_) +
                       u"</computerid><quotaid>0</quotaid><restrictionid>0</restrictionid><enabled>1</enabled>"
                       u"<monitored>0</monitored><removed>0</removed><status>" +
                       ElementOf(reply, u"status") +
                       u"</status><network>0</network><alias></alias><bw>0</bw><hv>0</hv><ig>0</ig><pct>0</pct>"
                       u"<pcsgc>0.008</pcsgc><pcscc>0.020</pcscc><pcsdd>25</pcsdd><pcqgc>0.008</pcqgc>"
                       u"<pcqcc>0.020</pcqcc><pcqdd>25</pcqdd><pclgc>0.120</pclgc><pclcc>0.450</pclcc>"
                       u"<pcldd>25</pcldd><counter>0</counter><counter_reset>" +
                       reset + u"</counter_reset><svimgs>1</svimgs></printer></velmo30>\r\n");
  EXPECT_EQ(reset.size(), 19u);
  EXPECT_EQ(reset[10], u'T');
  // A removed printer is still read, and names are escaped.
  const std::u16string gone = Call(u"/queryprinter", {{u"id", IntToText(gone_)}});
  EXPECT_EQ(ElementOf(gone, u"removed"), u"1");
  EXPECT_EQ(ElementOf(Call(u"/queryprinter", {{u"id", IntToText(office_)}}), u"alias"), u"Front &lt;desk&gt;");
}

TEST_F(PrinterHandlersTest, UpdateTakesOnlyAcceptedValues) {
  const std::u16string id = IntToText(lobby_);
  EXPECT_EQ(Call(u"/updateprinter", {{u"id", id}, {u"pcsgc", u"0.0125"}, {u"pcsdd", u"25.9"}, {u"pcqdd", u"101"},
                                     {u"pcldd", u"100"}, {u"pcscc", u"-1"}, {u"pclcc", u"abc"}, {u"pct", u"4"},
                                     {u"enabled", u"YES"}, {u"Monitored", u"yes"}, {u"monitored", u"0"},
                                     {u"alias", u"  Hall \r\n"}, {u"bw", u"2"}, {u"groupid", u"9999"},
                                     {u"computerid", u"0"}}),
            kEmpty);
  for (const PrinterRecord& p : {Cached(lobby_), Stored(lobby_)}) {
    EXPECT_EQ(p.pcsgc.value, 13);
    EXPECT_EQ(p.pcsdd, 25);
    EXPECT_EQ(p.pcqdd, 25);
    EXPECT_EQ(p.pcldd, 100);
    EXPECT_EQ(p.pcscc.value, 20);
    EXPECT_EQ(p.pclcc.value, 450);
    EXPECT_EQ(p.pct, 0);
    EXPECT_EQ(p.Enabled, 0);
    EXPECT_EQ(p.Monitored, 0);
    EXPECT_EQ(p.alias, u"Hall");
    EXPECT_EQ(p.bw, 1);
    EXPECT_EQ(p.GroupID, 0);
    EXPECT_EQ(p.ComputerID, 0);
  }
  EXPECT_EQ(ElementOf(Call(u"/queryprinter", {{u"id", id}}), u"pcsgc"), u"0.013");
  // The on words of English: "1", "Yes" and "yes"; anything else turns the switch off.
  for (const auto& [word, on] : std::vector<std::pair<std::u16string, int32_t>>{
           {u"yes", 1}, {u"0", 0}, {u"Yes", 1}, {u"on", 0}, {u"1", 1}, {u"YES", 0}}) {
    EXPECT_EQ(Call(u"/updateprinter", {{u"id", id}, {u"enabled", word}, {u"Monitored", word}}), kEmpty);
    EXPECT_EQ(Stored(lobby_).Enabled, on) << WideToUtf8NoThrow(word);
    EXPECT_EQ(Stored(lobby_).Monitored, on) << WideToUtf8NoThrow(word);
  }
  // The changed computer is stored, and the print-server cache follows.
  EXPECT_EQ(Call(u"/updateprinter", {{u"id", id}, {u"computerid", IntToText(server_)}, {u"groupid", IntToText(group_)}}),
            kEmpty);
  EXPECT_EQ(Stored(lobby_).ComputerID, static_cast<int32_t>(server_));
  EXPECT_EQ(Stored(lobby_).GroupID, static_cast<int32_t>(group_));
}

TEST_F(PrinterHandlersTest, UpdateSetsTheQuotaBalance) {
  const std::u16string id = IntToText(office_);
  EXPECT_EQ(Call(u"/updateprinter", {{u"id", id}, {u"Balance", u"-5"}}), kEmpty);
  EXPECT_EQ(web_->QuotaCache.Get()->at(quota_).Account.value, -5000);
  EXPECT_EQ(Call(u"/updateprinter", {{u"id", id}, {u"Balance", u"3"}, {u"account", u"4"}}), kEmpty);
  CDbEngine::QuotaMap quotas;
  ASSERT_TRUE(Engine().LoadQuotas(quotas));
  EXPECT_EQ(quotas.at(quota_).Account.value, 4000);
  EXPECT_EQ(web_->QuotaCache.Get()->at(quota_).Account.value, 4000);
}

TEST_F(PrinterHandlersTest, UpdateTheStoreRefusesAnswersAnError) {
  // The printer is cached but its row is gone: the store refuses and the cache keeps its entry.
  const uint32_t ghost = AddPrinter(u"Ghost", server_, u"", 0);
  web_->Load();
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"DELETE FROM Printers WHERE ID = " + IntToText(ghost));
  }
  const std::u16string reply = Call(u"/updateprinter", {{u"id", IntToText(ghost)}, {u"bw", u"1"}});
  EXPECT_TRUE(reply.starts_with(kDeclaration + u"<velmo30><error>")) << std::string(reply.begin(), reply.end());
  EXPECT_EQ(Cached(ghost).bw, 0);
}

TEST_F(PrinterHandlersTest, RemovalWritesTheFullNameOnce) {
  const std::u16string id = IntToText(office_);
  EXPECT_EQ(Call(u"/editprinter", {{u"id", id}, {u"oper", u"del"}}), kEmpty);
  EXPECT_EQ(Cached(office_).Removed, 1);
  EXPECT_EQ(Call(u"/editprinter", {{u"id", id}, {u"oper", u"del"}}), kEmpty);
  std::vector<EventRecord> events;
  ASSERT_TRUE(Engine().LoadEvents(events, time(nullptr)));
  int removals = 0;
  for (const EventRecord& e : events) {
    if (e.EventID == u"4") {
      ++removals;
      EXPECT_EQ(e.Info, u"Printer removed \\\\PS-01\\Front <desk>");
    }
  }
  EXPECT_EQ(removals, 1);
  EXPECT_FALSE(Contains(Call(u"/queryprinters", {}), u"<id>" + id + u"</id>"));
}

TEST_F(PrinterHandlersTest, ExportWritesStoredNamesInGridOrder) {
  std::u16string download;
  web_->NetworkPrintersRefresh = 0;
  const std::u16string csv = web_->Query(u"/queryprintersexport", {{u"sidx", u"printer"}, {u"page", u"9"}}, download);
  EXPECT_EQ(web_->NetworkPrintersRefresh, 1);
  EXPECT_EQ(download, u"printers.csv");
  EXPECT_EQ(csv, u"192.0.2.5,,,Yes,Yes,Yes,0.00,,\r\n"
                 u"Lobby,,\\\\PS-01,Yes,No,No,0.00,,\r\n"
                 u"Office,R&D,\\\\PS-01,Yes,Yes,No,12.500,Limited. ,\r\n");

  const std::u16string html = web_->Query(u"/queryprintersexport", {{u"exportype", u"html"}}, download);
  EXPECT_EQ(download, u"printers.html");
  EXPECT_TRUE(Contains(html, u"<title>Printers</title>"));
  EXPECT_TRUE(Contains(html, u"<caption>Printers<br></caption>"));
  EXPECT_TRUE(Contains(html, u"<th scope=\"col\">#</th>\t\t\t\t\t\t  <th scope=\"col\">Name</th>"));
  EXPECT_TRUE(Contains(html, u"<tr>\r\n\t\t<td>3</td>\r\n\t\t<td>Office</td>\r\n\t\t<td>R&amp;D</td>\r\n\t\t<td>\\\\PS-01"
                             u"</td>\r\n\t\t<td align=\"center\">Yes</td>"));
  EXPECT_TRUE(html.ends_with(u"</td>\r\n</tr>\r\n\r\n</table></body></html>"));
  EXPECT_FALSE(Contains(html, u"Gone"));
}

TEST_F(PrinterHandlersTest, CreateAddsPrintersWithTheDefaults) {
  ChangeSettings([](ServerSettings& s) { s.DefPrinterMonitored = 1; });
  EXPECT_EQ(Call(u"/createprinters", {{u"printers", u"HP1"}}),
            kDeclaration + u"<velmo30><results id = \"0\" info = \"\"/></velmo30>");
  const std::u16string reply = Call(u"/createprinters", {{u"printers", u"HP1; HP2 ;"}});
  PrinterRecord hp1, hp2;
  uint32_t id1 = 0, id2 = 0;
  UserComputerRecord local;
  uint32_t localId = 0;
  ASSERT_TRUE(Engine().QuickGetComputerByName(GetLocalComputerUncName(), local, localId));
  ASSERT_TRUE(Engine().QuickGetPrinterByName(u"HP1", hp1, id1, static_cast<int32_t>(localId)));
  ASSERT_TRUE(Engine().QuickGetPrinterByName(u"HP2", hp2, id2, static_cast<int32_t>(localId)));
  EXPECT_EQ(reply, kDeclaration + u"<velmo30><results id = \"" + IntToText(id2) + u"\" info = \"\"/></velmo30>");
  EXPECT_EQ(hp2.Monitored, 1);
  EXPECT_EQ(hp2.Enabled, 1);
  EXPECT_EQ(hp2.alias, u"HP2");
  EXPECT_NE(hp1.QuotaID, 0);
  EXPECT_NE(hp1.QuotaID, hp2.QuotaID);
  EXPECT_NE(hp1.RestrictionID, hp2.RestrictionID);
  EXPECT_EQ(Cached(id2).Name, u"HP2");  // the caches were reloaded

  // An existing network printer's name is reported; the entry before it is created.
  const std::u16string mixed = Call(u"/createprinters", {{u"printers", u"HP3;192.0.2.5;"}});
  EXPECT_TRUE(Contains(mixed, u"info = \"192.0.2.5 already exist.\"")) << std::string(mixed.begin(), mixed.end());
  EXPECT_FALSE(Contains(mixed, u"id = \"0\""));
}

TEST_F(PrinterHandlersTest, CreateMakesTheNamedPrintServerOnce) {
  Call(u"/createprinters", {{u"printers", u"SRV1\\HP;"}});
  UserComputerRecord srv;
  uint32_t srvId = 0;
  ASSERT_TRUE(Engine().QuickGetComputerByName(u"SRV1", srv, srvId));
  Call(u"/createprinters", {{u"printers", u"srv1\\HP2;\\\\SRV1\\HP3;"}});
  for (const char16_t* name : {u"HP", u"HP2", u"HP3"}) {
    PrinterRecord p;
    uint32_t id = 0;
    EXPECT_TRUE(Engine().QuickGetPrinterByName(name, p, id, static_cast<int32_t>(srvId))) << id;
    if (std::u16string(name) == u"HP3") {
      EXPECT_EQ(p.alias, u"\\\\SRV1\\HP3");
    }
  }
  std::vector<EventRecord> events;
  ASSERT_TRUE(Engine().LoadEvents(events, time(nullptr)));
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const EventRecord& e) { return e.EventID == u"3" && e.Info == u"Computer added SRV1"; }),
            1);
  EXPECT_TRUE(web_->PrintServerCache.Get()->count(srvId));
}

TEST_F(PrinterHandlersTest, RemoveByFullNameAlsoFindsARecreatedPrinter) {
  Call(u"/createprinters", {{u"printers", u"HP1;"}});
  PrinterRecord p;
  uint32_t first = 0;
  UserComputerRecord local;
  uint32_t localId = 0;
  ASSERT_TRUE(Engine().QuickGetComputerByName(GetLocalComputerUncName(), local, localId));
  ASSERT_TRUE(Engine().QuickGetPrinterByName(u"HP1", p, first, static_cast<int32_t>(localId)));
  const std::u16string fullName = web_->GetPrinterFullName(static_cast<int32_t>(first));
  EXPECT_EQ(Call(u"/removeprinters", {{u"printers", fullName + u";"}}),
            kDeclaration + u"<velmo30><results id = \"\" info = \"\"/></velmo30>");
  EXPECT_EQ(Cached(first).Removed, 1);

  Call(u"/createprinters", {{u"printers", u"HP1;"}});
  uint32_t second = 0;
  ASSERT_TRUE(Engine().QuickGetPrinterByName(u"HP1", p, second, static_cast<int32_t>(localId)));
  ASSERT_NE(first, second);
  ASSERT_EQ(web_->GetPrinterFullName(static_cast<int32_t>(second)), fullName);
  const std::u16string picker = Call(u"/queryprintersnames_forremove", {});
  EXPECT_TRUE(Contains(picker, u"<printer id=\"" + IntToText(second) + u"\" server_id=\"" + IntToText(localId) +
                                   u"\">" + XmlCellText(fullName) + u"</printer>"));
  Call(u"/removeprinters", {{u"printers", fullName + u";"}});
  EXPECT_EQ(Cached(second).Removed, 1);
  Call(u"/removeprinters", {{u"printers", fullName + u";"}});

  std::vector<EventRecord> events;
  ASSERT_TRUE(Engine().LoadEvents(events, time(nullptr)));
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [&](const EventRecord& e) { return e.Info == u"Printer removed " + fullName; }),
            2);
}

TEST_F(PrinterHandlersTest, PickersOfferUnknownQueuesAndLivePrinters) {
  EXPECT_EQ(Call(u"/queryprintersnames_forcreate", {}),
            kDeclaration + u"<velmo30>\r\n<printers>\r\n</printers>\r\n</velmo30>");
  web_->SetLocalPrinterEnum([](std::vector<std::u16string>& names) {
    names = {u"zeta", u"SRV9\\office", u"\\\\SRV9\\LOBBY", u"Alpha&Co", u"zeta"};
    return true;
  });
  EXPECT_EQ(Call(u"/queryprintersnames_forcreate", {}),
            kDeclaration + u"<velmo30>\r\n\t<printers>\r\n\t\t<printer>Alpha&amp;Co</printer>\r\n"
                           u"\t\t<printer>zeta</printer>\r\n\t</printers>\r\n</velmo30>");

  const std::u16string remove = Call(u"/queryprintersnames_forremove", {});
  EXPECT_EQ(remove, kDeclaration + u"<velmo30>\r\n\t<printers>\r\n"
                                   u"\t\t<printer id=\"" + IntToText(net_) + u"\" server_id=\"0\">192.0.2.5</printer>\r\n"
                                   u"\t\t<printer id=\"" + IntToText(office_) + u"\" server_id=\"" + IntToText(server_) +
                                   u"\">\\\\PS-01\\Front &lt;desk&gt;</printer>\r\n"
                                   u"\t\t<printer id=\"" + IntToText(lobby_) + u"\" server_id=\"" + IntToText(server_) +
                                   u"\">\\\\PS-01\\Lobby</printer>\r\n\t</printers>\r\n</velmo30>");
}

TEST_F(PrinterHandlersTest, HighVolumeListsThePrintersThatCanPrint) {
  for (uint32_t id : {office_, lobby_, net_}) Call(u"/updateprinter", {{u"id", IntToText(id)}, {u"hv", u"1"}});
  const std::u16string head = kDeclaration + u"<velmo30>\r\n\t<printers>\r\n";
  EXPECT_EQ(Call(u"/queryhighvolumeprinters", {}),
            head + u"\t\t<printer>192.0.2.5</printer>\r\n\t\t<printer>\\\\PS-01\\Front &lt;desk&gt;</printer>\r\n"
                   u"\t\t<printer>\\\\PS-01\\Lobby</printer>\r\n\t</printers>\r\n</velmo30>");
  // A limited quota at 0.000 takes the printer off the list.
  Call(u"/updateprinter", {{u"id", IntToText(office_)}, {u"Balance", u"0"}});
  EXPECT_EQ(Call(u"/queryhighvolumeprinters", {}),
            head + u"\t\t<printer>192.0.2.5</printer>\r\n\t\t<printer>\\\\PS-01\\Lobby</printer>\r\n"
                   u"\t</printers>\r\n</velmo30>");
}

TEST_F(PrinterHandlersTest, PrintInfoCountsEveryPrinterOverThePeriod) {
  LogPages(lobby_, 7, time(nullptr) - 5);
  web_->NetworkPrintersRefresh = 0;
  const std::u16string reply = Call(u"/queryprintersprintinfo", {{u"sidx", u"printed"}, {u"sord", u"desc"}});
  EXPECT_EQ(web_->NetworkPrintersRefresh, 1);
  EXPECT_TRUE(reply.starts_with(kDeclaration + u"<velmo30>\r\n\t\t<request>true</request>\r\n"
                                               u"\t\t<currentpage>1</currentpage>\r\n\t\t<totalpages>1</totalpages>\r\n"
                                               u"\t\t<totalrecords>4</totalrecords>\r\n\t<printersinfo>\r\n"
                                               u"\t\t<printerinfo><name><![CDATA[<a href=\"printer.html?id=" +
                                               IntToText(lobby_) +
                                               u"\">\\\\PS-01\\Lobby</a>]]></name><printed>7</printed>"
                                               u"<rejected>0</rejected><status>"))
      << std::string(reply.begin(), reply.end());
  EXPECT_TRUE(Contains(reply, u"nprinter.html?id=" + IntToText(net_)));
  EXPECT_TRUE(reply.ends_with(u"</printerinfo>\r\n\t</printersinfo>\r\n</velmo30>"));
  EXPECT_EQ(web_->PageSizes.Get(PrintInfoPageSize), 10);

  // A store that cannot be read gives an error, not an empty body.
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"DROP TABLE Entries");
  }
  const std::u16string failed = Call(u"/queryprintersprintinfo", {});
  EXPECT_TRUE(failed.starts_with(kDeclaration + u"<velmo30><error>")) << WideToUtf8NoThrow(failed);
  CXmlDocument doc;
  EXPECT_TRUE(doc.ParseText(failed));
}

}  // namespace
