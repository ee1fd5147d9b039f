// The backup and maintenance handlers: their replies on success and on failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/StringUtil.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kHead = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n";

class MaintenanceHandlersTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    SetValue(u"VelmoraVersion", u"4.4.2201");
    backups_ = env_ / "Backup";
    Engine().SetBackupFolder(backups_);
    Engine().LoadSettings();
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params = {}, const std::u16string& access = u"1") {
    params[u"access_type"] = access;
    std::u16string name;
    return web_->Query(path, params, name);
  }
  int Events10() {
    std::vector<EventRecord> events;
    EXPECT_TRUE(Engine().LoadEvents(events, time(nullptr)));
    int n = 0;
    for (const EventRecord& e : events)
      if (e.EventID == u"10" && e.Info.rfind(u"Log cleaned", 0) == 0) ++n;
    return n;
  }
  void DropTable(const std::u16string& table) {
    sqlite3x::sqlite3_connection db(LiteFile());
    db.execute(u"DROP TABLE " + table);
  }
  std::string backups_;
};

}  // namespace

TEST_F(MaintenanceHandlersTest, BackupsAreMadeListedSizedAndDeleted) {
  EXPECT_EQ(Call(u"/querybackupssize"), std::u16string(kHead) + u"\t<backupssize>\r\n\t</backupssize>\r\n</velmo30>");
  EXPECT_EQ(Call(u"/makebackup"), std::u16string(kHead) + u"\t<backup>\r\n\t</backup>\r\n</velmo30>");
  std::vector<std::u16string> names;
  ASSERT_TRUE(Engine().ListBackups(names));
  ASSERT_EQ(names.size(), 1u);
  std::ofstream(backups_ + "/notes.txt") << "not a backup";
  EXPECT_EQ(Call(u"/querybackups"),
            std::u16string(kHead) + u"\t<backups>\r\n\t\t<backup>" + names[0] + u"</backup>\r\n\t</backups>\r\n</velmo30>");
  const std::u16string size = Call(u"/querybackupssize");
  char megabytes[32];
  snprintf(megabytes, sizeof megabytes, "%.3f", static_cast<double>(Engine().GetBackupsSize()) / 1048576.0);
  EXPECT_EQ(size, std::u16string(kHead) + u"\t<backupssize>\r\n" + Utf8ToWide(megabytes) +
                      u"\t</backupssize>\r\n</velmo30>");

  // Names that leave the folder or name no backup delete nothing, and the reply is the same.
  std::ofstream(env_ / "victim.s3db") << "x";
  for (const std::u16string& name : {std::u16string(u"../victim"), std::u16string(u"..\\\\victim"),
                                     std::u16string(u"notes"), std::u16string(u"missing")}) {
    EXPECT_EQ(Call(u"/deletebackup", {{u"name", name}}), std::u16string(kEmptyEnvelope));
  }
  EXPECT_TRUE(fs::exists(env_ / "victim.s3db"));
  EXPECT_TRUE(fs::exists(backups_ + "/notes.txt"));
  EXPECT_EQ(Call(u"/deletebackup", {{u"name", u" " + names[0] + u"\r\n"}}), std::u16string(kEmptyEnvelope));
  ASSERT_TRUE(Engine().ListBackups(names));
  EXPECT_TRUE(names.empty());
}

TEST_F(MaintenanceHandlersTest, AFailedBackupIsReportedAndLeavesNothing) {
  SetValue(u"VelmoraVersion", u"4.4/../../escape");  // a version that would name another folder
  const std::u16string reply = Call(u"/makebackup");
  EXPECT_EQ(reply.rfind(std::u16string(kHead) + u"\t<backup>\r\n\t</backup>\r\n\t<error>", 0), 0u)
      << WideToUtf8NoThrow(reply);
  std::vector<std::u16string> names;
  ASSERT_TRUE(Engine().ListBackups(names));
  EXPECT_TRUE(names.empty());
}

TEST_F(MaintenanceHandlersTest, OnlyAdministratorsReachThem) {
  for (const char16_t* path : {u"/makebackup", u"/querybackups", u"/querybackupssize", u"/deletebackup", u"/cleanlog",
                               u"/cleanimages", u"/testscriptcode"}) {
    for (const char16_t* access : {u"0", u"2", u""}) {
      const std::u16string reply = Call(path, {}, access);
      EXPECT_NE(reply.find(u"<error>Access denied</error>"), std::u16string::npos) << WideToUtf8NoThrow(path);
    }
  }
  std::vector<std::u16string> names;
  ASSERT_TRUE(Engine().ListBackups(names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(Events10(), 0);
}

TEST_F(MaintenanceHandlersTest, CleaningAnswersItsOutcomeAndLogsOnlyACleanThatWasDone) {
  ChangeSettings([](ServerSettings& s) {
    s.DefLogMaxReached = 2;
    s.DefLogMaxDay = 30;
  });
  EXPECT_EQ(Call(u"/cleanimages"), std::u16string(kEmptyEnvelope));
  EXPECT_EQ(Call(u"/cleanlog"), std::u16string(kEmptyEnvelope));
  EXPECT_EQ(Call(u"/cleanlog"), std::u16string(kEmptyEnvelope));
  EXPECT_EQ(Events10(), 3);

  DropTable(u"EntriesExt");
  EXPECT_NE(Call(u"/cleanimages").find(u"<error>"), std::u16string::npos);
  DropTable(u"Entries");
  EXPECT_NE(Call(u"/cleanlog").find(u"<error>"), std::u16string::npos);
  EXPECT_EQ(Events10(), 3);
}

TEST_F(MaintenanceHandlersTest, ScriptCheckAnswersInsideOneCDataSection) {
  auto result = [&](const std::u16string& script) {
    const std::u16string reply = Call(u"/testscriptcode", {{u"ScriptCode", script}});
    const std::u16string head = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n<result><![CDATA[";
    const std::u16string tail = u"]]></result>\r\n</velmo30>\r\n";
    EXPECT_EQ(reply.rfind(head, 0), 0u);
    EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail);
    return reply.substr(head.size(), reply.size() - head.size() - tail.size());
  };
  EXPECT_EQ(result(u"function PrintSubst() { return true; }"), u"No script errors.");
  EXPECT_EQ(result(u"<![CDATA[function PrintSubst() { return true; }]]>"), u"No script errors.");
  // Removing one wrapper must not leave another behind.
  EXPECT_EQ(result(u"var a = 1;]]]]>>"), u"No script errors.");
  const std::u16string error = result(u"function PrintSubst( { return true; }");
  EXPECT_EQ(error.rfind(u"Error on line 0 column 0\r\nLine: function PrintSubst(", 0), 0u) << WideToUtf8NoThrow(error);
  const std::u16string third = result(u"var a = 1;\r\nvar b = 2;\r\nvar = 3;");
  EXPECT_EQ(third.rfind(u"Error on line 2 column 0\r\nLine: var = 3;\r\n", 0), 0u) << WideToUtf8NoThrow(third);
  EXPECT_EQ(error.find(u"]]>"), std::u16string::npos);

  // The template the server ships uses Windows objects only in comments: no error. The same
  // lines uncommented would fail at every run, and the check says so for each object.
  std::u16string script = Engine().GetServerSettings()->ScriptCodeTemplate;
  ReplaceAll(script, u"\\r", u"\r");
  ReplaceAll(script, u"\\n", u"\n");
  EXPECT_NE(script.find(u"ActiveXObject"), std::u16string::npos);
  EXPECT_EQ(result(script), u"No script errors.");
  const std::u16string windows = result(
      u"function OnPrint(UserName) {\r\n  var fso = new ActiveXObject(\"Scripting.FileSystemObject\");\r\n"
      u"  WScript.Echo(UserName);\r\n}");
  EXPECT_EQ(windows.rfind(u"Error on line 1 column 16\r\nLine:   var fso = new ActiveXObject(", 0), 0u)
      << WideToUtf8NoThrow(windows);
  EXPECT_NE(windows.find(u"Description: ActiveXObject is a Windows JScript object"), std::u16string::npos);
  EXPECT_NE(windows.find(u"Error on line 2 column 2\r\nLine:   WScript.Echo(UserName);\r\n"
                         u"Description: WScript is a Windows JScript object"),
            std::u16string::npos)
      << WideToUtf8NoThrow(windows);
}
