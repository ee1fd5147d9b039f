#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::u16string kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
const std::u16string kEmpty = kDeclaration + u"<velmo30></velmo30>\r\n";

bool Contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

std::u16string Attribute(const std::u16string& text, const std::u16string& name) {
  const std::u16string open = name + u"=\"";
  auto begin = text.find(open);
  if (begin == std::u16string::npos) return u"<missing>";
  begin += open.size();
  return text.substr(begin, text.find(u'"', begin) - begin);
}

class ServerHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    server_ = Engine().AddNewComputer(0, 0, 0, u"PS-01", 1);
    PrinterRecord d;
    for (const char16_t* name : {u"Office", u"Lobby"}) {
      printers_.push_back(Engine().AddNewPrinter(0, server_, 0, 0, name, 1, 0, 0, u"", d.pct, d.pcsgc, d.pcscc,
                                                 d.pcsdd, d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0,
                                                 0, d.svimgs));
    }
    ASSERT_TRUE(Engine().RemovePrinter(printers_[1]));
    web_->Load();
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params, std::u16string* download = nullptr) {
    std::u16string name;
    return web_->Query(path, params, download ? *download : name);
  }
  bool ConnectorLogin(const std::u16string& server, const std::u16string& password) {
    LoginCheck check;
    check.name = std::u16string(kConnectorLoginPrefix) + server;
    check.password = password;
    return web_->CheckLogin(check) && check.isConnector;
  }
  AccessAccountRecord StoredAccount(uint32_t id) {
    std::map<uint32_t, AccessAccountRecord> accounts;
    EXPECT_TRUE(Engine().LoadAccessServers(accounts));
    return accounts.count(id) ? accounts.at(id) : AccessAccountRecord{};
  }
  std::u16string Register(const std::u16string& name) {
    return Call(u"/addserverconnector", {{u"name", name}, {u"access_type", u"1"}, {u"secure_transport", u"1"}});
  }

  uint32_t server_ = 0;
  std::vector<uint32_t> printers_;
};

TEST_F(ServerHandlersTest, GridGivesAnAccountThatNoEmptyPasswordOpens) {
  const std::u16string reply = Call(u"/queryservers", {});
  const std::u16string id = IntToText(server_);
  EXPECT_EQ(reply, kDeclaration + u"<velmo30>\r\n\t\t<request>true</request>\r\n\t\t<currentpage>1</currentpage>\r\n"
                                  u"\t\t<totalpages>1</totalpages>\r\n\t\t<totalrecords>1</totalrecords>\r\n"
                                  u"\t<servers>\r\n\t\t<server><id>" + id +
                       u"</id><name><![CDATA[<a href=\"server.html?id=" + id +
                       u"\">\\\\PS-01</a>]]></name><enabled>Yes</enabled><printers><![CDATA[<a "
                       u"href=\"printer.html?id=" + IntToText(printers_[0]) +
                       u"\">Office</a>]]></printers></server>\r\n\t</servers>\r\n</velmo30>");
  const AccessAccountRecord account = StoredAccount(server_);
  EXPECT_EQ(account.Pass, u"");
  EXPECT_EQ(account.Enabled, 1);
  EXPECT_EQ(account.Level, 2);
  EXPECT_FALSE(ConnectorLogin(u"PS-01", u""));

  std::u16string download;
  const std::u16string csv = Call(u"/queryserversexport", {{u"exportype", u"csv"}}, &download);
  EXPECT_EQ(download, u"servers.csv");
  EXPECT_TRUE(csv.starts_with(u"\\\\PS-01,Yes,\"Office, Lobby")) << std::string(csv.begin(), csv.end());
  const std::u16string html = Call(u"/queryserversexport", {{u"exportype", u"html"}}, &download);
  EXPECT_EQ(download, u"servers.html");
  EXPECT_TRUE(Contains(html, u"<title></title>"));
  EXPECT_TRUE(Contains(html, u"<caption>Print Servers<br/></caption>"));
}

TEST_F(ServerHandlersTest, ReadHidesThePasswordAndUpdateOnlySwitches) {
  const std::u16string password = Attribute(Register(u"PS-01"), u"pass");
  const std::u16string id = IntToText(server_);
  const std::u16string read = Call(u"/queryserver", {{u"id", id}});
  EXPECT_EQ(read, kDeclaration + u"<velmo30><server><name>\\\\PS-01</name><enabled>1</enabled><removed>0</removed>"
                                 u"<pass>vemlorthing_quiblanx47_9361</pass><printers><![CDATA[<a "
                                 u"href=\"printer.html?id=" + IntToText(printers_[0]) +
                      u"\">Office</a>]]></printers></server></velmo30>\r\n");
  EXPECT_EQ(Call(u"/queryserver", {{u"id", u"999"}}), kEmpty);

  const std::u16string digest = StoredAccount(server_).Pass;
  struct Case {
    std::u16string enabled;
    int32_t expected;
  };
  for (const Case& c : {Case{u"0", 0}, Case{u"1", 1}, Case{u"YES", 0}, Case{u"1", 1}, Case{u"no", 0},
                        Case{u"", 0}, Case{u"yes", 1}, Case{u"true", 0}, Case{u"Yes", 1}}) {
    EXPECT_EQ(Call(u"/updateserver", {{u"id", id}, {u"enabled", c.enabled}, {u"pass", u"other"}}), kEmpty);
    EXPECT_EQ(StoredAccount(server_).Enabled, c.expected) << std::string(c.enabled.begin(), c.enabled.end());
    EXPECT_EQ(StoredAccount(server_).Pass, digest);
  }
  EXPECT_TRUE(ConnectorLogin(u"PS-01", password));
}

TEST_F(ServerHandlersTest, RegistrationIssuesAPasswordTheConnectorLogsInWith) {
  EXPECT_EQ(Call(u"/addserverconnector", {{u"name", u"ps-01"}}),
            u"<velmo30><error>Connection error (Access denied). Details: none.</error></velmo30>");
  EXPECT_EQ(Call(u"/addserverconnector", {{u"name", u"ps-01"}, {u"access_type", u"2"}}),
            u"<velmo30><error>Connection error (Access denied). Details: none.</error></velmo30>");
  // An administrator over plain HTTP gets no password either.
  EXPECT_EQ(Call(u"/addserverconnector", {{u"name", u"ps-01"}, {u"access_type", u"1"}, {u"secure_transport", u"0"}}),
            u"<velmo30><error>Connection error (Access denied). Details: none.</error></velmo30>");
  EXPECT_EQ(StoredAccount(server_).Pass, u"");

  ChangeSettings([](ServerSettings& s) {
    s.PrsMode = 2;
    s.PrsWaitSeconds = 0;
    s.PrsQueryPause = 7;
    s.PrsPrintIfEndTime = 0;
    s.RecalcEnable = 1;
  });
  const std::u16string first = Register(u"ps-01");
  const std::u16string id = IntToText(server_);
  const std::u16string password = Attribute(first, u"pass");
  EXPECT_EQ(first, kDeclaration + u"<velmo30><addserverconnector id=\"" + id + u"\" pass=\"" + password +
                       u"\"></addserverconnector><PrsMode>0</PrsMode><PrsWaitSeconds>0</PrsWaitSeconds>"
                       u"<PrsPrintIfEndTime>0</PrsPrintIfEndTime><PrsQueryPause>7</PrsQueryPause>\r\n"
                       u"<RecalcEnable>1</RecalcEnable>\r\n</velmo30>\r\n");
  ASSERT_EQ(password.size(), 32u);
  EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](char16_t c) { return c < 128 && isalnum(c); }));
  EXPECT_EQ(StoredAccount(server_).Pass, PasswordMd5Hex(password));
  EXPECT_TRUE(ConnectorLogin(u"PS-01", password));

  // The same print server by other spellings; the older password stops working.
  Call(u"/updateserver", {{u"id", id}, {u"enabled", u"0"}});
  const std::u16string second = Register(u"\\\\PS-01");
  EXPECT_EQ(Attribute(second, u"id"), id);
  EXPECT_EQ(Attribute(Register(u"  \\PS-01 "), u"id"), id);
  const std::u16string last = Attribute(Register(u"PS-01"), u"pass");
  EXPECT_EQ(StoredAccount(server_).Enabled, 1);
  EXPECT_FALSE(ConnectorLogin(u"PS-01", password));
  EXPECT_TRUE(ConnectorLogin(u"PS-01", last));
}

// A name its column can't hold is refused with a reason, and nothing is created.
TEST_F(ServerHandlersTest, RegistrationOfANameTooLongForItsColumnIsRefused) {
  auto count = [&] {
    std::map<uint32_t, UserComputerRecord> computers;
    EXPECT_TRUE(Engine().LoadComputers(computers));
    return computers.size();
  };
  const size_t computers = count();
  EXPECT_EQ(Register(std::u16string(100000, u'P')),
            u"<velmo30><error>Connection error (The name is too long). Details: none.</error></velmo30>");
  EXPECT_EQ(Register(std::u16string(401, u'P')),
            u"<velmo30><error>Connection error (The name is too long). Details: none.</error></velmo30>");
  EXPECT_EQ(count(), computers);
  EXPECT_EQ(Attribute(Register(std::u16string(400, u'P')), u"pass").size(), 32u);
}

TEST_F(ServerHandlersTest, RegistrationOfANewNameMakesItsComputer) {
  const std::u16string reply = Register(u"PS-NEW");
  UserComputerRecord computer;
  uint32_t id = 0;
  ASSERT_TRUE(Engine().QuickGetComputerByName(u"\\\\ps-new", computer, id));
  EXPECT_EQ(Attribute(reply, u"id"), IntToText(id));
  EXPECT_NE(computer.QuotaID, 0);
  EXPECT_TRUE(web_->PrintServerCache.Get()->count(id));
  EXPECT_TRUE(ConnectorLogin(u"PS-NEW", Attribute(reply, u"pass")));
  std::vector<EventRecord> events;
  ASSERT_TRUE(Engine().LoadEvents(events, time(nullptr)));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const EventRecord& e) { return e.EventID == u"3" && e.Info == u"Connector added PS-NEW"; }));
}

TEST_F(ServerHandlersTest, RegistrationThatCannotStoreGivesNoPassword) {
  // The account table is gone: nothing can be stored, so no password is handed out.
  {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"DROP TABLE AccessServers");
  }
  const std::u16string reply = Register(u"PS-01");
  EXPECT_EQ(reply, u"<velmo30><error>Connection error (Cannot add print server). Details: none.</error></velmo30>");
  std::vector<EventRecord> events;
  ASSERT_TRUE(Engine().LoadEvents(events, time(nullptr)));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const EventRecord& e) { return e.Info == u"Connector error PS-01"; }));
}

}  // namespace
