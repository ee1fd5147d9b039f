// The report mail and the notifier's mail copies on a clock the test sets,
// caught by the private mail server of scripts/services/smtp.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "Kestrum/notifier/ReportPeriods.h"
#include "Kestrum/service/NotifierWorker.h"
#include "Kestrum/service/ReportMailWorker.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/LogWriter.h"
#include "common/StringUtil.h"
#include "common/WorkerClock.h"
#include "dataaccess/tests/db/ADOTestServices.h"
#include "Kestrum/snmp/PrinterQueries.h"
#include "Kestrum/snmp/tests/SnmpTestAgents.h"
#include "platform/tests/helper/TestFolders.h"
#include "platform/service/ScriptedServiceManager.h"

namespace {

using namespace std::chrono_literals;

time_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  tm f{};
  f.tm_year = y - 1900;
  f.tm_mon = mo - 1;
  f.tm_mday = d;
  f.tm_hour = h;
  f.tm_min = mi;
  f.tm_sec = s;
  f.tm_isdst = -1;
  return mktime(&f);
}

// Text without carriage returns and without the line ends at its end: the
// mail's CR LF lines and the end marker's own line end compared with the text
// that was sent.
std::string Lines(std::string text) {
  std::erase(text, '\r');
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

struct Mail {
  std::string header; // up to the blank line, each line with its CR LF
  std::string body;   // as Lines gives it
  std::string record; // the server's record: mechanism, TLS, sender, recipients
};

// A ServiceManager that stores an event whenever the watcher asks for the
// connector's state, that is in the middle of a pass, after the pass has read
// its list of events.
class StoringServiceManager : public ScriptedServiceManager {
public:
  std::function<void()> onConnect;
  std::unique_ptr<ServiceManagerConnection> Connect(int &error) override {
    if (onConnect)
      onConnect();
    return ScriptedServiceManager::Connect(error);
  }
};

class NotifierMailServiceTest : public WebTest {
protected:
  void SetUp() override {
    svc_ = ADOLoadTestService("smtp");
    VELMORA_REQUIRE_SERVICE(svc_);
    WebTest::SetUp();
    web_->Load();
    CDbWeb30::NotifyDelivery delivery;
    delivery.mailCaFile = svc_.Get("VELMORA_SMTP_CA");
    web_->SetNotifyDelivery(delivery);
    to_ = UniqueRecipient();
  }

  std::u16string Setting(const char *name) const {
    return Utf8ToWide(svc_.Get(name));
  }
  int32_t Port() const { return std::stoi(svc_.Get("VELMORA_SMTP_PORT")); }

  static std::string UniqueRecipient() {
    static int counter = 0;
    std::random_device rd;
    return "r" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
           "-" + std::to_string(rd() % 1000000) + "@example.test";
  }

  // The report mail through STARTTLS to the test's recipient.
  void ReportMailSettings(int32_t frequency, int32_t lastSend) {
    ChangeSettings([&](ServerSettings &s) {
      s.bReportMail = 1;
      s.ReportMailFreq = frequency;
      s.ReportMailLastSend = lastSend;
      s.ReportMailSMTPServer = u"127.0.0.1";
      s.ReportMailSMTPServerPort = Port();
      s.ReportMailSecurityType = 1;
      s.ReportMailLogin = Setting("VELMORA_SMTP_USER");
      s.ReportMailPassword = Setting("VELMORA_SMTP_PASSWORD");
      s.ReportMailSenderMail = u"reports@example.test";
      s.ReportMailSubject = u"Printing report";
      s.ReportMailAddRecipient = Utf8ToWide(to_);
      s.ReportMailXPriority = 3;
    });
  }

  // The notifier's console and mail channels, the mail through STARTTLS to the
  // test's recipient.
  void NotifyMailSettings() {
    ChangeSettings([&](ServerSettings &s) {
      s.AllowNotify = 1;
      s.Notify = NotifyParams{};
      s.Notify.NotifyToSite = 1;
      s.Notify.NotifyToEmail = 1;
      s.Notify.SMTPServer = u"127.0.0.1";
      s.Notify.SMTPServerPort = Port();
      s.Notify.securityType = 1;
      s.Notify.mailLogin = Setting("VELMORA_SMTP_USER");
      s.Notify.mailPassword = Setting("VELMORA_SMTP_PASSWORD");
      s.Notify.mailSenderMail = u"notify@example.test";
      s.Notify.mailSubject = u"Print Notify Message";
      s.Notify.mailAddRecipient = Utf8ToWide(to_);
      s.Notify.CheckRunLogService = 0;
      s.Notify.PrintDailyWeeklyMonthly = 0;
      s.Notify.SupplyLevel = 0;
    });
  }

  // The mails to the test's recipient that arrived since the last call, oldest
  // first. The server has stored a message before it accepts it, so a send that
  // returned is here.
  std::vector<Mail> NewMails() {
    web_->WaitNotifyDeliveries();
    std::vector<Mail> mails;
    for (;;) {
      const int n = read_ + 1;
      const std::string stem =
          svc_.Get("VELMORA_SMTP_SPOOL") + "/" + to_ +
          (n == 1 ? std::string() : "." + std::to_string(n));
      std::ifstream eml(stem + ".eml", std::ios::binary),
          json(stem + ".json", std::ios::binary);
      if (!eml)
        break;
      std::stringstream message, record;
      message << eml.rdbuf();
      record << json.rdbuf();
      const std::string text = message.str();
      const size_t blank = text.find("\r\n\r\n");
      Mail mail;
      mail.header = text.substr(0, blank + 2);
      mail.body = blank == std::string::npos ? std::string()
                                             : Lines(text.substr(blank + 4));
      mail.record = record.str();
      mails.push_back(std::move(mail));
      read_ = n;
    }
    return mails;
  }

  // The console messages since the last call, as the queue holds them.
  std::vector<std::u16string> Console() {
    std::vector<std::u16string> lines(web_->WebNotifyQueue.begin(),
                                      web_->WebNotifyQueue.end());
    web_->WebNotifyQueue.clear();
    return lines;
  }

  // A message's text after its "%c" time: the C locale's time has no blank
  // after position 20.
  static std::u16string Text(const std::u16string &line) {
    return line.substr(line.find(u' ', 20) + 1);
  }

  // Each console message went out as one mail of the notifier's, with the same
  // line unescaped.
  std::vector<std::u16string> ConsoleAndMail() {
    std::vector<std::u16string> console = Console();
    std::vector<Mail> mails = NewMails();
    EXPECT_EQ(mails.size(), console.size());
    std::vector<std::u16string> texts;
    for (size_t i = 0; i < console.size(); ++i) {
      texts.push_back(Text(console[i]));
      if (i >= mails.size())
        continue;
      EXPECT_EQ(XmlEscape(Utf8ToWide(mails[i].body)), console[i]);
      EXPECT_NE(mails[i].header.find(
                    "From: Print Notify Service <notify@example.test>\r\n"),
                std::string::npos);
      EXPECT_NE(mails[i].header.find("X-Mailer: Print 4.4 Notify Mailer\r\n"),
                std::string::npos);
      EXPECT_NE(mails[i].header.find("\r\nMessage-ID: <"), std::string::npos);
      EXPECT_NE(mails[i].header.find("Subject: Print Notify Message\r\n"),
                std::string::npos);
    }
    return texts;
  }

  // The events of a code stored for the day of `day`.
  std::vector<EventRecord> Events(const std::u16string &code, time_t day) {
    std::vector<EventRecord> all, found;
    Engine().LoadEvents(all, day);
    for (const EventRecord &e : all)
      if (e.EventID == code)
        found.push_back(e);
    return found;
  }

  // Checks one report mail: the worker's names, the recipient, and the report
  // of the days as its HTML body.
  void ExpectReport(const Mail &mail, int32_t frequency, int32_t first,
                    int32_t last, const char *title) {
    EXPECT_NE(
        mail.header.find("From: Print Service <reports@example.test>\r\n"),
        std::string::npos)
        << mail.header;
    EXPECT_NE(mail.header.find("X-Mailer: Print 4.4 Mailer\r\n"),
              std::string::npos);
    EXPECT_NE(mail.header.find("To: <" + to_ + ">\r\n"), std::string::npos);
    EXPECT_NE(mail.header.find("Subject: Printing report\r\n"),
              std::string::npos);
    EXPECT_NE(mail.header.find("Content-Type: text/html; charset="),
              std::string::npos);
    EXPECT_NE(mail.record.find("\"to\": [\"" + to_ + "\"]"), std::string::npos)
        << mail.record;
    EXPECT_NE(mail.record.find("\"tls\": true"), std::string::npos)
        << mail.record;
    const std::u16string report = web_->BuildPrintingReport(
        frequency, TimeFromDateId(first), DayEnd(TimeFromDateId(last)));
    EXPECT_EQ(mail.body, Lines(WideToUtf8(report)));
    EXPECT_NE(
        mail.body.find("<TITLE>Report - " + std::string(title) + "</TITLE>"),
        std::string::npos)
        << mail.body.substr(0, 300);
  }

  ADOTestService svc_;
  std::string to_;
  int read_ = 0; // mails to to_ read so far
};

// A day, a week across New Year, a month, and a stop of several days each give
// exactly one mail of the period that ended last, and nothing more until the
// next one ends.
TEST_F(NotifierMailServiceTest,
       ReportMailsOfADayAWeekAcrossNewYearAMonthAndAStop) {
  struct Step {
    const char *name;
    time_t now;
    int32_t first, last; // the period mailed; 0: no mail
    const char *title;
  };
  struct Schedule {
    const char *name;
    int32_t frequency;
    int32_t lastSend;
    std::vector<Step> steps;
  } schedules[] = {
      {"daily",
       0,
       20241229,
       {
           {"Monday just after midnight: Sunday", Local(2024, 12, 30, 0, 1),
            20241229, 20241229, "Daily Printing 12/29/24"},
           {"the same day again", Local(2024, 12, 30, 15, 0), 0, 0, nullptr},
           {"New Year's Eve", Local(2024, 12, 31, 0, 1), 20241230, 20241230,
            "Daily Printing 12/30/24"},
           {"New Year's Day", Local(2025, 1, 1, 0, 1), 20241231, 20241231,
            "Daily Printing 12/31/24"},
           {"after a stop of four days: yesterday only",
            Local(2025, 1, 5, 10, 0), 20250104, 20250104,
            "Daily Printing 01/04/25"},
           {"a minute later", Local(2025, 1, 5, 10, 1), 0, 0, nullptr},
       }},
      {"weekly",
       1,
       20241223,
       {
           {"the Sunday after the week", Local(2024, 12, 29, 12, 0), 20241222,
            20241228, "Weekly Printing 12/22/24 - 12/28/24"},
           {"Monday: that week not again", Local(2024, 12, 30, 0, 1), 0, 0,
            nullptr},
           {"1 January, same week", Local(2025, 1, 1, 8, 0), 0, 0, nullptr},
           {"the Monday after New Year", Local(2025, 1, 6, 0, 1), 20241229,
            20250104, "Weekly Printing 12/29/24 - 01/04/25"},
           {"after a stop of two weeks: the last week only",
            Local(2025, 1, 22, 9, 0), 20250112, 20250118,
            "Weekly Printing 01/12/25 - 01/18/25"},
           {"the next day", Local(2025, 1, 23, 9, 0), 0, 0, nullptr},
       }},
      {"monthly",
       2,
       20241202,
       {
           {"the last minute of December", Local(2024, 12, 31, 23, 59), 0, 0,
            nullptr},
           {"1 January: December", Local(2025, 1, 1, 0, 1), 20241201, 20241231,
            "Monthly Printing 12/01/24 - 12/31/24"},
           {"later in January", Local(2025, 1, 31, 9, 0), 0, 0, nullptr},
           {"after a stop of two months: March only", Local(2025, 4, 10, 9, 0),
            20250301, 20250331, "Monthly Printing 03/01/25 - 03/31/25"},
           {"the next day", Local(2025, 4, 11, 9, 0), 0, 0, nullptr},
       }},
  };
  for (const Schedule &schedule : schedules) {
    SCOPED_TRACE(schedule.name);
    ReportMailSettings(schedule.frequency, schedule.lastSend);
    ReportMailSchedule worker(*web_);
    for (const Step &step : schedule.steps) {
      SCOPED_TRACE(step.name);
      const size_t eventsBefore = Events(u"10", step.now).size();
      const int result = worker.Check(step.now);
      std::vector<Mail> mails = NewMails();
      if (step.first == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(mails.empty());
        continue;
      }
      EXPECT_EQ(result, 1);
      ASSERT_EQ(mails.size(), 1u);
      ExpectReport(mails[0], schedule.frequency, step.first, step.last,
                   step.title);
      EXPECT_EQ(web_->Settings()->ReportMailLastSend, DateIdFromTime(step.now));
      std::vector<EventRecord> events = Events(u"10", step.now);
      ASSERT_EQ(events.size(), eventsBefore + 1);
      EXPECT_EQ(events.back().Info,
                u"Report sent to e-mail Mail was Sent Successfully");
    }
  }
}

// Each kind of finding goes out once as a mail beside its console message: the
// summary, the connector service, objects, error lines, printer states, idle
// objects and print rules, and an event stored while a pass ran reaches both in
// the next pass.
TEST_F(NotifierMailServiceTest, EveryKindOfEventReachesMailOnce) {
  const time_t start = Local(2025, 3, 4, 10, 0);
  NotifyMailSettings();
  ChangeSettings([&](ServerSettings &s) {
    s.Notify.PrintDailyWeeklyMonthly = 1;
    s.Notify.sent = start - 24 * 3600;
    s.Notify.CheckRunLogService = 1;
    s.Notify.idleRules = {{2, 0, 3600}};
    s.Notify.printRules = {{4, 0, 1, 5, CAmount{0}}, {2, 0, 0, 0, CAmount{1500}}};
  });
  const uint32_t idle = AddUser(u"ann<b>");
  const uint32_t busy = AddUser(u"bob");
  const uint32_t printer = Engine().AddNewPrinter(
      0, 0, 0, 0, u"Laser", 1, 0, 0, u"", 0, CAmount{}, CAmount{}, 0, CAmount{},
      CAmount{}, 0, CAmount{}, CAmount{}, 0, 0, 0, 0, 0);
  ASSERT_NE(idle, 0u);
  ASSERT_NE(printer, 0u);
  EntryRecord entry;
  entry.DTime = start - 3600;
  entry.UserID = static_cast<int32_t>(busy);
  entry.PrinterID = static_cast<int32_t>(printer);
  entry.Status = 1;
  entry.TotalPages = 7;
  entry.Cost = CAmount{2250};
  entry.Document = u"doc";
  entry.Datatype = u"RAW";
  ASSERT_NE(Engine().AppendToLogDbLite(entry), 0);
  web_->Load();
  // An error state as the connector's status reports leave it in the cache.
  web_->PrinterCache.Update([&](auto &map) { map[printer].Status = 0x2; });

  ManualWorkerClock clock(start);
  StoringServiceManager services;
  web_->SetServiceManager(&services);
  auto state = [&](uint32_t value) {
    ServiceStatus status;
    status.currentState = value;
    services.AddService("Grisholt", {{0, status}});
  };
  state(ServiceStopped);
  CEventWatcher watcher(*web_, clock, start);

  clock.Set(start + 60);
  Engine().AppendToEventAt(u"3", u"Printer added", start + 30);
  CLogWriter().WriteEventLineAt(u"database failed", start + 50);
  bool stored = false;
  services.onConnect = [&] {
    if (stored)
      return;
    stored = true;
    Engine().AppendToEventAt(u"4", u"User changed while a pass ran",
                             clock.Now());
  };
  ASSERT_TRUE(watcher.Pass([] { return false; }));
  std::vector<std::u16string> first = ConsoleAndMail();
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first[0], u"03/03/25\n0 Pages Printed\n0 Pages Rejected");
  EXPECT_EQ(first[1], u"Velmora Log Service stopped");
  EXPECT_EQ(first[2], u"Printer added");
  EXPECT_NE(first[3].find(u"Laser status is "), std::u16string::npos)
      << WideToUtf8(first[3]);
  EXPECT_EQ(first[4], u"database failed");
  EXPECT_EQ(first[5], u"User ann&lt;b&gt; is inactive for 1 hours");
  // The rules in their order: pages of printers, then the cost of users.
  EXPECT_NE(first[6].find(u"Laser printer more than 5"), std::u16string::npos)
      << WideToUtf8(first[6]);
  EXPECT_EQ(first[7], u"Printing costs for bob user more than 1.500");

  state(ServiceRunning);
  clock.Set(start + 120);
  ASSERT_TRUE(watcher.Pass([] { return false; }));
  EXPECT_EQ(ConsoleAndMail(),
            (std::vector<std::u16string>{u"Velmora Log Service running",
                                         u"User changed while a pass ran"}));

  // The checks again, and a pass after them: nothing is told twice.
  for (time_t t : {start + 180, start + 240}) {
    clock.Set(t);
    ASSERT_TRUE(watcher.Pass([] { return false; }));
    EXPECT_TRUE(ConsoleAndMail().empty());
  }
}

// A body line longer than a mail line may be arrives whole, byte for byte.
TEST_F(NotifierMailServiceTest, LongLineArrivesIntact) {
  NotifyMailSettings();
  std::string line;
  for (int i = 0; i < 5000; ++i) line += static_cast<char>('a' + i % 26);
  line.replace(100, 1, "=");
  line.replace(2000, 1, " ");
  std::u16string result;
  ASSERT_EQ(web_->SendNotifyMail(Utf8ToWide(line), result), 0) << WideToUtf8(result);
  std::vector<Mail> mails = NewMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].header.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  std::string decoded;
  size_t pos = 0;
  const std::string& body = mails[0].body;
  while (pos <= body.size()) {
    size_t end = body.find('\n', pos);
    std::string wire = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    const bool soft = !wire.empty() && wire.back() == '=';
    if (soft) wire.pop_back();
    for (size_t i = 0; i < wire.size(); ++i) {
      if (wire[i] == '=' && i + 2 < wire.size() + 1) {
        decoded += static_cast<char>(std::stoi(wire.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += wire[i];
      }
    }
    if (end == std::string::npos) break;
    if (!soft) decoded += '\n';
    pos = end + 1;
  }
  EXPECT_EQ(decoded, line);
}

// A toner below the set level is told once, in the console and by mail, however many passes
// look at it.
TEST_F(NotifierMailServiceTest, LowSupplyIsMailedOnce) {
  SnmpTestService snmp;
  if (!snmp.missing().empty()) {
    const char *ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << snmp.missing();
    GTEST_SKIP() << snmp.missing();
  }
  SnmpInitialize();
  TestFolder folder;
  SnmpTestAgent agent(snmp, folder / "agent");
  agent.Set("1.3.6.1.2.1.43.11.1.1.3.1.1", "integer", "1");
  agent.Set("1.3.6.1.2.1.43.11.1.1.5.1.1", "integer", "3");
  agent.Set("1.3.6.1.2.1.43.11.1.1.6.1.1", "string", "Black Toner");
  agent.Set("1.3.6.1.2.1.43.12.1.1.4.1.1", "string", "black");
  agent.Set("1.3.6.1.2.1.43.11.1.1.8.1.1", "integer", "100");
  agent.Set("1.3.6.1.2.1.43.11.1.1.9.1.1", "integer", "5");
  ASSERT_TRUE(agent.Start("127.0.0.7"));
  PrinterQueryConfig config = snmp.Config();
  config.snmpPort = agent.port();
  web_->SetPrinterQueryConfig(config);
  PrinterRecord d;
  ASSERT_NE(Engine().AddNewPrinter(0, 0, 0, 0, u"127.0.0.7", 1, 1, 1, u"127.0.0.7", d.pct, d.pcsgc, d.pcscc, d.pcsdd,
                                   d.pcqgc, d.pcqcc, d.pcqdd, d.pclgc, d.pclcc, d.pcldd, 0, 0, 0, d.svimgs),
            0u);
  web_->Load();
  NotifyMailSettings();
  ChangeSettings([](ServerSettings &s) {
    s.Notify.SupplyLevel = 1;
    s.Notify.level = 20;
  });
  const time_t start = Local(2025, 3, 4, 10, 0);
  ManualWorkerClock clock(start);
  CEventWatcher watcher(*web_, clock, start);
  std::vector<std::u16string> told;
  for (int pass = 0; pass < 4; ++pass) {  // the supplies are read on every second pass
    clock.Set(start + 60 * (pass + 1));
    ASSERT_TRUE(watcher.Pass([] { return false; }));
    for (const std::u16string &text : ConsoleAndMail())
      if (text.find(u"Supply:") != std::u16string::npos) told.push_back(text);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], u"Printer: 127.0.0.7 Supply: Black Toner Level: 5%");
}

// Lets a worker through `count` pauses of `step` each, returning once it waits
// in the next one.
void Through(ManualWorkerClock &clock, int count,
             std::chrono::milliseconds step) {
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(clock.WaitForPause(1));
    const uint64_t begun = clock.PausesBegun();
    clock.Advance(step);
    ASSERT_TRUE(clock.WaitForPause(begun + 1));
  }
}

// The two thread bodies on the test's clock: the report worker checks 100 ms
// after its start and then once a minute, the watcher makes its first pass a
// minute after its start; a stop during a pause ends either at once.
TEST_F(NotifierMailServiceTest, WorkerThreadsRunTheirPassesOnTheClockAndStop) {
  const time_t start = Local(2025, 1, 6, 0, 1);
  ReportMailSettings(0, 20250104);
  {
    ManualWorkerClock clock(start);
    WorkerThreadControl control;
    ASSERT_TRUE(control.Start([&](WorkerThreadControl &c) {
      WatchSendMailThreadProc(*web_, c, clock);
    }));
    Through(clock, 1, 100ms);
    std::vector<Mail> mails = NewMails();
    ASSERT_EQ(mails.size(), 1u);
    ExpectReport(mails[0], 0, 20250105, 20250105, "Daily Printing 01/05/25");
    // A minute of pauses brings the next check: nothing is due the same day.
    Through(clock, 61, 1s);
    EXPECT_TRUE(NewMails().empty());
    EXPECT_EQ(web_->Settings()->ReportMailLastSend, 20250106);
    control.Stop(60s,
                 [] { ADD_FAILURE() << "the report worker did not stop"; });
  }
  NotifyMailSettings();
  {
    ManualWorkerClock clock(start);
    WorkerThreadControl control;
    ASSERT_TRUE(control.Start([&](WorkerThreadControl &c) {
      WatchNotifiersThreadProc(*web_, c, clock);
    }));
    Through(clock, 30, 1s);
    Engine().AppendToEventAt(u"3", u"Printer added", start + 30);
    Through(clock, 30, 1s); // the rest of the first minute
    EXPECT_TRUE(NewMails().empty());
    Through(clock, 1, 10ms); // the short pause before each pass, then the pass
    std::vector<Mail> mails = NewMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].body.find(" Printer added"), std::string::npos)
        << mails[0].body;
    control.Stop(60s,
                 [] { ADD_FAILURE() << "the notifier worker did not stop"; });
  }
}

} // namespace
