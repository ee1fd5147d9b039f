#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/tests/DirectoryTestSupport.h"
#include "common/PipeClient.h"
#include "platform/pipe/MessagePipe.h"
#include "platform/service/ScriptedServiceManager.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The form value of a connector document: every UTF-16 unit as "\u" and four hex digits.
std::u16string Escaped(std::u16string_view text) {
  std::u16string out;
  for (char16_t unit : text) {
    char digits[8];
    snprintf(digits, sizeof digits, "\\u%04x", static_cast<unsigned>(unit));
    for (const char* p = digits; *p; ++p) out += static_cast<char16_t>(*p);
  }
  return out;
}

class ConnectorStatusTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    web_ = std::make_unique<CDbWeb30>();
    CDbEngine& db = web_->DbEngine;
    serverA_ = db.AddNewComputer(0, 0, 0, u"SERVER-A", 1);
    serverB_ = db.AddNewComputer(0, 0, 0, u"SERVER-B", 1);
    printerA_ = AddPrinter(serverA_, u"Laser");
    printerB_ = AddPrinter(serverB_, u"Laser");
    web_->Load();
  }
  uint32_t AddPrinter(uint32_t server, const std::u16string& name) {
    PrinterRecord row;
    row.ComputerID = static_cast<int32_t>(server);
    row.Name = name;
    row.Enabled = 1;
    return web_->DbEngine.AddNewPrinterDbLite(row);
  }
  ApiParamMap Connector(uint32_t server, const std::u16string& field, const std::u16string& document) {
    return {{u"access_type", u"2"}, {u"id", IntToText(static_cast<int32_t>(server))}, {field, Escaped(document)}};
  }
  const PrinterRecord& Cached(uint32_t id) {
    snapshot_ = web_->PrinterCache.Get();
    return snapshot_->at(id);
  }
  int32_t LogJob(uint32_t printer, int32_t status, const std::u16string& guid) {
    EntryRecord e;
    e.DTime = time(nullptr);
    e.PrinterID = static_cast<int32_t>(printer);
    e.Status = status;
    int32_t id = web_->DbEngine.AppendToLogDbLite(e);
    web_->DbEngine.AppendToLogExtDbLite(id, u"<Info><JobGUID>" + guid + u"</JobGUID><Images></Images></Info>");
    return id;
  }
  std::u16string StatusJob(const ApiParamMap& params) {
    std::u16string download;
    return web_->Query(u"/status_job", params, download);
  }
  static std::u16string StatusJobReply(const std::u16string& word) {
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status_job><result>" + word +
           u"</result></status_job></velmo30>\r\n";
  }

  std::unique_ptr<CDbWeb30> web_;
  std::shared_ptr<const CDbWeb30::PrinterMap> snapshot_;
  uint32_t serverA_ = 0, serverB_ = 0, printerA_ = 0, printerB_ = 0;
};

TEST_F(ConnectorStatusTest, StatusReportChangesOnlyTheCallersPrinterOfThatExactName) {
  std::u16string download;
  const std::u16string report =
      u"<status30><printers>"
      u"<printer><name>Laser</name><status>7</status><status>1024</status><jstatus>16</jstatus></printer>"
      u"<printer><name>LASER</name><status>5</status></printer>"
      u"</printers></status30>";
  EXPECT_EQ(web_->Query(u"/status", Connector(serverA_, u"status30", report), download),
            u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status30><result>ok</result></status30></velmo30>\r\n");
  EXPECT_EQ(1024, Cached(printerA_).Status);  // the later of two children wins
  EXPECT_EQ(16, Cached(printerA_).StatusJob);
  EXPECT_EQ(0, Cached(printerB_).Status);  // same name, other print server

  // The row in the database follows the cache.
  {
    auto db = web_->DbEngine.LeaseDbLiteRead();
    const std::u16string id = IntToText(static_cast<int32_t>(printerA_));
    EXPECT_EQ(1024, db->executeint(u"SELECT Status FROM Printers WHERE ID = " + id));
    EXPECT_EQ(16, db->executeint(u"SELECT StatusJob FROM Printers WHERE ID = " + id));
  }

  // A printer without jstatus gets 0; a broken document changes nothing and says so.
  web_->Query(u"/status", Connector(serverA_, u"status30", u"<status30><printers><printer><name>Laser</name>"
                                                           u"<status>3</status></printer></printers></status30>"),
              download);
  EXPECT_EQ(3, Cached(printerA_).Status);
  EXPECT_EQ(0, Cached(printerA_).StatusJob);
  EXPECT_NE(std::u16string::npos,
            web_->Query(u"/status", Connector(serverA_, u"status30", u"<status30><printers"), download).find(u"error"));
  EXPECT_EQ(3, Cached(printerA_).Status);
}

TEST_F(ConnectorStatusTest, HeldJobStatusWordsFollowTheEntry) {
  struct Case {
    int32_t status;
    const char16_t* word;
  } cases[] = {{0, u"cancel"}, {1, u"ok"}, {2, u"cancel_paused"}, {3, u"ok_paused"}, {7, u"unknown"}};
  for (const Case& c : cases) {
    const std::u16string guid = u"{00000000-0000-0000-0000-00000000000" + IntToText(c.status) + u"}";
    LogJob(printerA_, c.status, guid);
    const std::u16string query = u"<job_status><JobGUID>" + guid + u"</JobGUID></job_status>";
    EXPECT_EQ(StatusJob(Connector(serverA_, u"status_job30", query)), StatusJobReply(c.word)) << c.status;
  }
}

TEST_F(ConnectorStatusTest, HeldJobStatusIsKeptFromOtherPrintServersAndUnknownJobs) {
  const std::u16string guid = u"{11111111-2222-3333-4444-555555555555}";
  LogJob(printerA_, 3, guid);
  LogJob(printerA_, 1, guid);  // the lower id decides
  const std::u16string query = u"<job_status><JobGUID>" + guid + u"</JobGUID></job_status>";
  EXPECT_EQ(StatusJob(Connector(serverA_, u"status_job30", query)), StatusJobReply(u"ok_paused"));
  EXPECT_EQ(StatusJob(Connector(serverB_, u"status_job30", query)), StatusJobReply(u"unknown"));
  EXPECT_EQ(StatusJob({{u"access_type", u"1"}, {u"status_job30", Escaped(query)}}), StatusJobReply(u"ok_paused"));
  EXPECT_EQ(StatusJob(Connector(serverA_, u"status_job30", u"<job_status><JobGUID>{0}</JobGUID></job_status>")),
            StatusJobReply(u"unknown"));
  EXPECT_EQ(StatusJob(Connector(serverA_, u"status_job30", u"")), StatusJobReply(u"unknown"));
}

TEST_F(ConnectorStatusTest, ConnectorSettingsReplyFromTheSettingsRecord) {
  web_->DbEngine.UpdateSettings([](ServerSettings& s) {
    s.PrsMode = 2;
    s.PrsWaitSeconds = 180;
    s.AutoUpdate = 1;
    s.DefWhenCheckUpdate = 3;
    s.PrsPrintIfEndTime = 2;
    s.PrsQueryPause = 15;
    s.RecalcEnable = 1;
  });
  std::u16string download;
  EXPECT_EQ(web_->Query(u"/connectorsettings", {}, download),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<connectorsettings><DefWhenCheckUpdate>3"
            u"</DefWhenCheckUpdate><AutoUpdate>1</AutoUpdate>\r\n<PrsMode>0</PrsMode><PrsWaitSeconds>180"
            u"</PrsWaitSeconds><PrsPrintIfEndTime>2</PrsPrintIfEndTime><PrsQueryPause>15</PrsQueryPause>\r\n"
            u"<RecalcEnable>1</RecalcEnable>\r\n</connectorsettings>\r\n");
}

TEST_F(ConnectorStatusTest, VersionAndNewsCopyTheRegistryValues) {
  std::u16string download;
  EXPECT_EQ(web_->Query(u"/querylastvelmoraversionandnews", {}, download),
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><velmora><VelmoraVersion></VelmoraVersion><LastVelmoraVersion>"
            u"</LastVelmoraVersion><LastVelmoraVersionInfo></LastVelmoraVersionInfo><LastVelmoraVersionLink>"
            u"</LastVelmoraVersionLink><LastNews></LastNews></velmora>");
  // The helper service's default news comes out as it stands.
  const std::u16string news =
      u"<Infos><Info date='today' link='https://www.brannoch.com/'>Welcome to Velmora from www.brannoch.com</Info>"
      u"<Info date='today' link='https://www.brannoch.com/velmora/faq'>Velmora questions and answers </Info></Infos>";
  SetValue(u"VelmoraVersion", u"4.4.2401");
  SetValue(u"LastNews", news);
  EXPECT_EQ(web_->Query(u"/querylastvelmoraversionandnews", {}, download),
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><velmora><VelmoraVersion>4.4.2401</VelmoraVersion>"
            u"<LastVelmoraVersion></LastVelmoraVersion><LastVelmoraVersionInfo></LastVelmoraVersionInfo>"
            u"<LastVelmoraVersionLink></LastVelmoraVersionLink><LastNews>" + news + u"</LastNews></velmora>");
}

// Whatever the helper service stored, the reply is a well-formed document whose elements hold
// exactly the stored version texts; news that is not a news document is left out.
TEST_F(ConnectorStatusTest, VersionTextsAreEscapedAndOnlyANewsDocumentIsShown) {
  SetValue(u"LastVelmoraVersion", u"5.0 <beta> & \"more\"");
  SetValue(u"LastVelmoraVersionInfo", u"</LastVelmoraVersionInfo><LastVelmoraVersionLink>https://evil.test/");
  SetValue(u"LastVelmoraVersionLink", u"https://example.test/get?a=1&b=2");
  struct Case {
    const char16_t* news;
    std::vector<std::string> texts;  // of the Info elements; none when the news is left out
    std::vector<std::string> links;
  } cases[] = {
      // Values read as XML are HTML text: a renderer shows them, never runs them.
      {u"<Infos><Info date='d' link='https://example.test/?a=1&amp;b=\"2\"'>A &amp; B &lt;new&gt;</Info></Infos>",
       {"A &amp; B &lt;new&gt;"}, {"https://example.test/?a=1&amp;b=\"2\""}},
      // A bare "&" the XML layer lets through still leaves the reply well-formed.
      {u"<Infos><Info date='d' link='l'>A & B</Info></Infos>", {"A &amp; B"}, {"l"}},
      {u"<b>New</b> & more", {}, {}},
      {u"</LastNews><LastVelmoraVersionLink>https://evil.test/</LastVelmoraVersionLink><LastNews>", {}, {}},
      {u"<Infos><Info date='d' link='l'>open", {}, {}},
      {u"<Infos></Infos><Infos></Infos>", {}, {}},
      {u"plain words", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8NoThrow(c.news));
    SetValue(u"LastNews", c.news);
    std::u16string download;
    const std::u16string reply = web_->Query(u"/querylastvelmoraversionandnews", {}, download);
    ASSERT_TRUE(dirtest::WellFormedXml(reply)) << WideToUtf8NoThrow(reply);
    EXPECT_EQ(dirtest::XmlTexts(reply, "/velmora/LastVelmoraVersion"),
              std::vector<std::string>{"5.0 &lt;beta&gt; &amp; \"more\""});
    EXPECT_EQ(dirtest::XmlTexts(reply, "/velmora/LastVelmoraVersionInfo"),
              std::vector<std::string>{"&lt;/LastVelmoraVersionInfo&gt;&lt;LastVelmoraVersionLink&gt;https://evil.test/"});
    EXPECT_EQ(dirtest::XmlTexts(reply, "/velmora/LastVelmoraVersionLink"),
              std::vector<std::string>{"https://example.test/get?a=1&amp;b=2"});
    EXPECT_EQ(dirtest::XmlTexts(reply, "/velmora/LastNews/Infos/Info"), c.texts);
    EXPECT_EQ(dirtest::XmlTexts(reply, "/velmora/LastNews/Infos/Info/@link"), c.links);
    if (c.texts.empty()) {
      EXPECT_EQ(dirtest::XmlTexts(reply, "/velmora/LastNews/*").size(), 0u);
    }
  }
}

TEST_F(ConnectorStatusTest, UpdateStartsAStoppedHelperServiceThenRelaysItsAnswer) {
  ScriptedServiceManager services;
  services.AddService("Ondreth", {{0, {ServiceStopped, 0, 0}}});
  services.OnStart("Ondreth", {{0, {ServiceStartPending, 1, 2000}}, {500, {ServiceRunning, 0, 0}}});
  web_->SetServiceManager(&services);
  std::u16string download;

  // Nobody listens on the pipe: the pipe client's error text is relayed.
  std::u16string reply = web_->Query(u"/queryupdateprogramnow", {}, download);
  EXPECT_EQ(1, services.StartCount("Ondreth"));
  EXPECT_EQ(0u, reply.find(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><result>Could not open pipe. GLE=")) << WideToUtf8NoThrow(reply);

  // A running service is asked at once; its answer goes back unchanged.
  MessagePipeListener listener;
  ASSERT_EQ(0, listener.Listen(kHelperPipeName, 0600, 4));
  std::thread helper([&] {
    MessagePipe client;
    if (listener.Accept(client, 10000) != 0) return;
    std::string request;
    if (client.Receive(request, 65536) == 0 && PipeMessageText(request) == u"Update")
      client.Send(PipeMessageFromText(u"Update started"));
  });
  reply = web_->Query(u"/queryupdateprogramnow", {}, download);
  helper.join();
  EXPECT_EQ(1, services.StartCount("Ondreth"));
  EXPECT_EQ(reply, u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><result>Update started</result>");
}

TEST_F(ConnectorStatusTest, UpdateIsNotSentWhenTheHelperServiceCannotStart) {
  ScriptedServiceManager services;
  services.AddService("Ondreth", {{0, {ServiceStopped, 0, 0}}});
  services.FailStart("Ondreth", EACCES);
  web_->SetServiceManager(&services);
  std::u16string download;
  const std::u16string reply = web_->Query(u"/queryupdateprogramnow", {}, download);
  EXPECT_EQ(0u, reply.find(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><result>StartService failed"))
      << WideToUtf8NoThrow(reply);
  EXPECT_EQ(std::u16string::npos, reply.find(u"pipe"));
}

}  // namespace
