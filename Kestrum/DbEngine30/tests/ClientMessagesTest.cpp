// The messages to the user's desktop client, through a fake client that speaks TLS on
// 127.0.0.1 (a port of its own per test) with a certificate made here.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/tests/EngineTestSupport.h"
#include "Kestrum/http/ConnectionSetup.h"
#include "httpcore/HttpListener.h"
#include "httpcore/SocketIo.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCert.h"
#include "Kestrum/jobs/UserMessages.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/ErrorText.h"
#include "common/StringUtil.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A desktop client: reads one request per connection, keeps it, and answers with a canned
// reply (or never, to let the server's wait run out).
class FakeClient {
 public:
  explicit FakeClient(const TempFolder& dir) {
    WriteSelfSignedCert(dir.Path("client.cert"), dir.Path("client.key"));
    std::string error;
    tls_.Load(dir.Path("client.cert"), dir.Path("client.key"), error);
    listener_.Start("127.0.0.1", 0, 2, [this](CHttpConnection& c) { Serve(c); });
  }
  ~FakeClient() { listener_.Shutdown(); }

  uint16_t Port() const { return listener_.Port(); }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::string reply = "HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"yes\"/></velmo30>";
  bool answer = true;
  bool splitAfterHead = false;

 private:
  void Serve(CHttpConnection& c) {
    auto context = tls_.Get();
    SSL* ssl = SSL_new(context.get());
    AttachSocket(ssl, c.socket);
    c.tls = ssl;
    if (DriveTls(ssl, c.socket, [ssl] { return SSL_accept(ssl); }, 5000, &c.listener->stop, nullptr) == 1) {
      std::string request;
      char buffer[4096];
      int64_t got;
      while (request.find("\r\n\r\n") == std::string::npos || !BodyComplete(request)) {
        if ((got = c.Receive(buffer, sizeof buffer)) <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      if (answer && splitAfterHead) {
        // The head in one record, the answer in another a moment later.
        const size_t head = reply.find("\r\n\r\n") + 4;
        c.Send(reply.data(), static_cast<int32_t>(head));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.Send(reply.data() + head, static_cast<int32_t>(reply.size() - head));
      } else if (answer) {
        c.Send(reply.data(), static_cast<int32_t>(reply.size()));
      } else {
        while (!c.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    c.tls = nullptr;
  }
  static bool BodyComplete(const std::string& request) {
    const size_t at = request.find("Content-Length: ");
    const size_t end = request.find("\r\n\r\n");
    if (at == std::string::npos) return true;
    return request.size() >= end + 4 + std::stoul(request.substr(at + 16));
  }

  CTlsServerContext tls_;
  CHttpListener listener_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The form value of a request's body, decoded back to wide text.
std::u16string Body(const std::string& request, const std::string& command) {
  const size_t at = request.find("\r\n\r\n" + command + "=");
  if (at == std::string::npos) return u"<no body>";
  return UnescapeUnicode(request.substr(at + 4 + command.size() + 1));
}

ClientSession Session(int32_t type, int32_t id, std::u16string host, std::u16string key, time_t seen,
                      std::u16string account = u"") {
  ClientSession s;
  s.accessType = type;
  s.id = id;
  s.peerHost = std::move(host);
  s.clientKey = std::move(key);
  s.lastSeen = seen;
  s.windowsAccount = std::move(account);
  return s;
}

EntryRecord Job() {
  EntryRecord e;
  e.UserID = 7;
  e.Document = u"Budget <draft> & notes.docx";
  e.DTime = 1700000000;
  e.TotalPages = 3;
  e.Color = 1;
  e.Duplex = 0;
  e.JobSize = 1572864;
  e.Cost = CAmount{1250};
  e.Status = 1;
  return e;
}

// A runtime folder for the named lock of the client list.
class ClientMessagesTest : public ::testing::Test {
 protected:
  TestEnvironment env_;
};

}  // namespace

TEST_F(ClientMessagesTest, FindsTheLastMatchingSessionAfterDroppingStaleOnes) {
  const time_t now = 1700000000;
  ClientSessionList clients{
      Session(4, 7, u"pc-07", u"A", now - 61 * 60),        // stale: removed
      Session(4, 7, u"pc-07", u"B", now - 60 * 60 - 30),   // kept
      Session(4, 8, u"pc-07", u"C", now),                  // another user's client
      Session(3, 0, u"\\\\PC-07", u"D", now, u"jane"),     // the Windows account of the job
      Session(3, 0, u"pc-07", u"E", now, u"john"),         // someone else's
      Session(4, 7, u"pc-08", u"F", now),                  // another computer
  };
  ClientSession found;
  ASSERT_TRUE(FindUserClient(clients, u"JANE", u"\\\\PC-07", 7, now, found));
  EXPECT_EQ(found.clientKey, u"D");
  EXPECT_EQ(clients.size(), 5u);
  EXPECT_EQ(clients.front().clientKey, u"B");
  EXPECT_EQ(ClientHostName(found), "PC-07");
  EXPECT_EQ(ClientCredentials(found), "D:D");

  ASSERT_TRUE(FindUserClient(clients, u"nobody", u"pc-07", 7, now, found));
  EXPECT_EQ(found.clientKey, u"B");
  clients.push_back(Session(5, 3, u"PC-07", u"G", now));  // a computer's client serves everyone
  ASSERT_TRUE(FindUserClient(clients, u"nobody", u"pc-07", 99, now, found));
  EXPECT_EQ(found.clientKey, u"G");
  EXPECT_FALSE(FindUserClient(clients, u"jane", u"pc-09", 7, now, found));

  ClientSessionList none;
  EXPECT_FALSE(FindUserClient(none, u"jane", u"pc-07", 7, now, found));
}

TEST_F(ClientMessagesTest, ComposedDocuments) {
  const EntryRecord e = Job();
  std::u16string date;
  TimeToText(e.DTime, date, 0);
  const ChargedObject objects[6] = {{u"jane", CAmount{1250}}, {u"\\\\PC-07", CAmount{}}, {u"Laser", CAmount{1250}},
                                    {u"Staff", CAmount{}},    {u"none", CAmount{}},       {u"Floor 2", CAmount{}}};
  EXPECT_EQ(ComposeAskClientPrint(e, u"A4", objects),
            u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><askclientprint><row>\t\t\t <date>" + date +
                u"</date>\t\t\t <paper>A4</paper>\t\t\t <pages>3</pages>\t\t\t <cost>1.250</cost>\t\t\t "
                u"<document>Budget &lt;draft&gt; &amp; notes.docx</document>\t\t\t <color>Yes</color>\t\t\t "
                u"<duplex>No</duplex>\t\t\t <size>1.50</size>\t\t\t <user>jane</user><cuser>1.250</cuser>\t\t\t "
                u"<computer>\\\\PC-07</computer><ccomputer>0.000</ccomputer>\t\t\t "
                u"<printer>Laser</printer><cprinter>1.250</cprinter>\t\t\t <gruser>Staff</gruser><cgruser>0.000"
                u"</cgruser>\t\t\t <grcomputer>none</grcomputer><cgrcomputer>0.000</cgrcomputer>\t\t\t "
                u"<grprinter>Floor 2</grprinter><cgrprinter>0.000</cgrprinter>\t\t\t </row></askclientprint>"
                u"</velmo30>");
  EXPECT_EQ(date.size(), 23u);
  EXPECT_EQ(date.substr(19), u".000");

  EntryRecord refused = e;
  refused.Status = 0;
  refused.Reason = 12;
  const std::u16string tail = u"</date><printer>Laser</printer>\t\t\t <paper>A4</paper>\t\t\t <printed>%P</printed>\t\t\t "
                              u"<rejected>%R</rejected>\t\t\t <cost>1.250</cost>\t\t\t <document>Budget &lt;draft&gt; "
                              u"&amp; notes.docx</document>\t\t\t <color>Yes</color>\t\t\t <duplex>No</duplex>\t\t\t "
                              u"<size>1.50</size>\t\t\t <result>%X</result></row></clientinfoprint></velmo30>";
  auto expected = [&](const char16_t* printed, const char16_t* rejected, const char16_t* result) {
    std::u16string t = tail;
    ReplaceAll(t, u"%P", printed);
    ReplaceAll(t, u"%R", rejected);
    ReplaceAll(t, u"%X", result);
    return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><clientinfoprint><row>\t\t\t <date>" + date + t;
  };
  EXPECT_EQ(ComposeClientInfoPrint(e, u"Laser", u"A4"), expected(u"3", u"0", u"0"));
  EXPECT_EQ(ComposeClientInfoPrint(refused, u"Laser", u"A4"), expected(u"0", u"3", u"12"));
}

TEST_F(ClientMessagesTest, ReadsTheAnswer) {
  const struct {
    const char16_t* reply;
    bool answered, allowed;
  } cases[] = {
      {u"HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"yes\"/></velmo30>", true, true},
      {u"HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"Yes\"/></velmo30>", true, false},
      {u"HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"no\"/></velmo30>", true, false},
      {u"HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"\"/></velmo30>", true, false},
      {u"HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint/></velmo30>", true, false},
      {u"HTTP/1.0 200 OK\r\n\r\n<velmo30><other result=\"yes\"/></velmo30>", false, false},
      {u"HTTP/1.0 200 OK\r\n\r\n<answer><askclientprint result=\"yes\"/></answer>", false, false},
      {u"HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"yes\"></velmo30>", false, false},
      {u"", false, false},
  };
  for (const auto& c : cases) {
    bool allowed = !c.allowed;
    EXPECT_EQ(ReadAskClientPrintAnswer(c.reply, allowed), c.answered) << WideToUtf8NoThrow(c.reply);
    if (c.answered) {
      EXPECT_EQ(allowed, c.allowed) << WideToUtf8NoThrow(c.reply);
    }
  }
  // An error document of the outbound client is no answer.
  bool allowed = true;
  EXPECT_FALSE(ReadAskClientPrintAnswer(MakeErrorXml(10060, u"TimeOut"), allowed));
}

TEST_F(ClientMessagesTest, NetMessageTarget) {
  EXPECT_EQ(NetMessageTarget(u"\\\\PC-07"), u"PC-07");
  EXPECT_EQ(NetMessageTarget(u"\\\\"), u"\\\\");
  EXPECT_EQ(NetMessageTarget(u"PC-07"), u"PC-07");
  // Linux has no messenger and no terminal-session message box.
  EXPECT_FALSE(SendNetMessage(u"\\\\PC-07", u"text"));
}

namespace {

// An engine on an SQLite database, its client messages going over TLS to a fake client.
class ClientMessagesEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CreateDatabase(logs_ + "/velmora4.s3db");
    SetValue(u"DBType", u"sqlite");
    engine_ = std::make_unique<CDbEngine>();
    engine_->LoadSettings();
    client_ = std::make_unique<FakeClient>(dir_);
    channel_ = std::make_shared<TlsClientMessageChannel>();
    channel_->port = client_->Port();
    channel_->certificateFile = dir_.Path("client.cert");
    engine_->SetClientMessageChannel(channel_);
    clients_.push_back(Session(4, 7, u"\\\\127.0.0.1", u"KEY-1", time(nullptr)));
  }
  void SetCancelWithoutClient(int32_t on) {
    ASSERT_TRUE(engine_->UpdateSettings([on](ServerSettings& s) { s.CancelPrintIfNoClientsPlus = on; }));
  }
  bool Ask() {
    return engine_->AskClientPrint(clients_, u"jane", u"\\\\127.0.0.1", Job(), paper_, u"jane", CAmount{1250},
                                   u"\\\\127.0.0.1", CAmount{}, u"Laser", CAmount{}, u"none", CAmount{}, u"none",
                                   CAmount{}, u"none", CAmount{});
  }

  TempFolder dir_;
  std::unique_ptr<CDbEngine> engine_;
  std::unique_ptr<FakeClient> client_;
  std::shared_ptr<TlsClientMessageChannel> channel_;
  ClientSessionList clients_;
  PaperTypeRecord paper_;
};

}  // namespace

TEST_F(ClientMessagesEngineTest, AskClientPrintSendsTheDocumentAndReadsTheAnswer) {
  paper_.Name = u"A4";
  ASSERT_TRUE(Ask());
  const auto requests = client_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /askclientprint HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(requests[0].find("Authorization: Basic " + Base64Encode("KEY-1:KEY-1") + "\r\n"), std::string::npos);
  const ChargedObject objects[6] = {{u"jane", CAmount{1250}}, {u"\\\\127.0.0.1", CAmount{}}, {u"Laser", CAmount{}},
                                    {u"none", CAmount{}},     {u"none", CAmount{}},          {u"none", CAmount{}}};
  EXPECT_EQ(Body(requests[0], "askclientprint"), ComposeAskClientPrint(Job(), u"A4", objects));

  // Anything but "yes" refuses, whatever the setting.
  SetCancelWithoutClient(0);
  client_->reply = "HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"Yes\"/></velmo30>";
  EXPECT_FALSE(Ask());
  client_->reply = "HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"no\"/></velmo30>";
  EXPECT_FALSE(Ask());
}

TEST_F(ClientMessagesEngineTest, AnswerSentAfterTheHeadIsReadWhole) {
  // Printing without an answer is on, so only a "no" that was read refuses.
  SetCancelWithoutClient(0);
  client_->splitAfterHead = true;
  client_->reply = "HTTP/1.0 200 OK\r\n\r\n<velmo30><askclientprint result=\"no\"/></velmo30>";
  EXPECT_FALSE(Ask());
  const std::string body = "<velmo30><askclientprint result=\"no\"/></velmo30>";
  client_->reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_FALSE(Ask());
}

TEST_F(ClientMessagesEngineTest, NoAnswerFallsBackToTheSetting) {
  // No askclientprint element, a 401, no client at all: the setting decides.
  for (int32_t cancel : {0, 1}) {
    SetCancelWithoutClient(cancel);
    client_->reply = "HTTP/1.0 200 OK\r\n\r\n<velmo30><error/></velmo30>";
    EXPECT_EQ(Ask(), cancel == 0) << cancel;
    client_->reply = "HTTP/1.0 401 Unauthorized\r\n\r\n<velmo30><askclientprint result=\"yes\"/></velmo30>";
    EXPECT_EQ(Ask(), cancel == 0) << cancel;
    ClientSessionList saved;
    saved.swap(clients_);
    EXPECT_EQ(Ask(), cancel == 0) << cancel;
    saved.swap(clients_);
  }
  EXPECT_EQ(client_->Requests().size(), 4u);
}

TEST_F(ClientMessagesEngineTest, UnansweredQuestionTimesOut) {
  SetCancelWithoutClient(1);
  channel_->receiveTimeoutMs = 300;
  client_->answer = false;
  EXPECT_FALSE(Ask());
  SetCancelWithoutClient(0);
  EXPECT_TRUE(Ask());
}

TEST_F(ClientMessagesEngineTest, ReportAndNotification) {
  PrinterRecord printer;
  printer.Name = u"Laser";
  paper_.Name = u"A4";
  ASSERT_TRUE(engine_->SendClientInfoPrint(clients_, u"jane", u"127.0.0.1", Job(), printer, paper_));
  ASSERT_TRUE(engine_->SendClientNotify(clients_, u"jane", u"127.0.0.1", Job(), u"Print job cancelled.\r\nÜ"));
  const auto requests = client_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("POST /clientinfoprint HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(Body(requests[0], "clientinfoprint"), ComposeClientInfoPrint(Job(), u"Laser", u"A4"));
  EXPECT_EQ(requests[1].rfind("POST /clientnotify HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(Body(requests[1], "clientnotify"), u"Print job cancelled.\r\nÜ");

  // Without the user's client nothing is sent.
  EXPECT_FALSE(engine_->SendClientInfoPrint(clients_, u"jane", u"pc-08", Job(), printer, paper_));
  EXPECT_FALSE(engine_->SendClientNotify(clients_, u"jane", u"pc-08", Job(), u"text"));
  EXPECT_EQ(client_->Requests().size(), 2u);
  EXPECT_FALSE(engine_->SendSessionMessage(u"\\\\127.0.0.1", u"text"));
}
