// The tray against the real helper service on a test pipe, whose service manager is a scripted
// one that records what was started and stopped: the commands act on this machine's services.
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

#include "Ondreth/Ondreth.h"
#include "Ondreth/PipeServer.h"
#include "Pellamy/Dialogs.h"
#include "Pellamy/TrayMenu.h"
#include "Pellamy/tests/TrayTestSupport.h"
#include "platform/text/CharsetConvert.h"
#include "common/Md5.h"
#include "dataaccess/sqlite3x/sqlite3_connection.h"
#include "deskutil/qt/DialogTranslation.h"
#include "platform/service/ScriptedServiceManager.h"

namespace {

// The real change-password dialog, with the user's typing played into it.
class TypingDialogs : public FakeDialogs {
 public:
  std::u16string select;  // the entry chosen in the list first
  std::u16string typed;   // then typed over it; empty: nothing typed
  bool ChangePassword(const CIniFile* translation, const std::vector<std::u16string>& users, std::u16string& u,
                      std::u16string& p) override {
    CChangePasswordDlg dialog(translation, users);
    QComboBox* list = dialog.UserList();
    list->setCurrentIndex(list->findText(QString::fromStdU16String(select)));
    if (!typed.empty()) {
      list->lineEdit()->selectAll();
      list->lineEdit()->insert(QString::fromStdU16String(typed));
    }
    dialog.PasswordEdit()->setText(QStringLiteral("n3w"));
    qobject_cast<QPushButton*>(FindControl(&dialog, 1))->click();
    u = dialog.User();
    p = dialog.Password();
    return dialog.result() == 1;
  }
};

class TrayWithHelperTest : public FrameTest {
 protected:
  TrayWithHelperTest() {
    std::filesystem::create_directories(env_ / "data");
    group* own = getgrgid(getgid());
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", Utf8ToWide(own ? own->gr_name : ""));
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"DBType", u"sqlite");
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", Utf8ToWide(env_ / "data"));
    {
      sqlite3x::sqlite3_connection db(Utf8ToWide(env_ / "data/velmora4.s3db"));
      for (const char16_t* sql : {u"CREATE TABLE Users (ID int PRIMARY KEY, Name varchar(100), Removed int)",
                                  u"CREATE TABLE AccessUsers (ID int PRIMARY KEY, Pass varchar(64))",
                                  u"INSERT INTO Users VALUES (1, 'Anna', 0)", u"INSERT INTO Users VALUES (2, 'Bert', 0)",
                                  u"INSERT INTO AccessUsers VALUES (1, 'old')",
                                  u"INSERT INTO AccessUsers VALUES (2, 'old')"})
        db.execute(sql);
    }
    for (const char* name : {"Kestrum", "Quorreth"}) {
      manager_.AddService(name, {{0, ServiceStatus{ServiceRunning, 0, 0}}});
      manager_.OnStart(name, {{0, ServiceStatus{ServiceRunning, 0, 0}}});
      manager_.OnStop(name, {{0, ServiceStatus{ServiceStopped, 0, 0}}});
    }
    OndrethOptions options;
    options.services = &manager_;
    helper_ = std::make_unique<COndreth>(options);
    helper_->pipeServer.Start([this](WorkerThreadControl& control) { RunPipeServer(*helper_, control); });
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5); std::chrono::steady_clock::now() < end;) {
      MessagePipe probe;
      if (probe.Connect(kHelperPipeName, 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~TrayWithHelperTest() override { helper_->Stop(std::chrono::milliseconds(5000)); }

  std::u16string StoredPass(int id) {
    sqlite3x::sqlite3_connection db(Utf8ToWide(env_ / "data/velmora4.s3db"));
    return db.executestring(u"SELECT Pass FROM AccessUsers WHERE ID = " + Utf8ToWide(std::to_string(id)));
  }

  // The calls made since the last look.
  std::vector<std::string> NewCalls() {
    std::vector<std::string> calls = manager_.Calls();
    std::vector<std::string> fresh(calls.begin() + static_cast<long>(seen_), calls.end());
    seen_ = calls.size();
    fresh.erase(std::remove_if(fresh.begin(), fresh.end(), [](const std::string& c) { return c.rfind("sleep", 0) == 0; }),
                fresh.end());
    return fresh;
  }

  ScriptedServiceManager manager_;
  std::unique_ptr<COndreth> helper_;
  size_t seen_ = 0;
};

TEST_F(TrayWithHelperTest, OnTheCentralServerEachCommandActsOnThisMachinesServices) {
  CMainFrame& frame = MakeFrame();
  struct Row {
    int command;
    std::vector<std::string> calls;
    std::u16string tooltip;
  } rows[] = {
      {ID_STOP_SERVICES, {"stop Kestrum"}, u"Services stopped"},
      {ID_START_SERVICES, {"start Kestrum"}, u"Services started"},
      {ID_RESTART_SERVICES, {"stop Kestrum", "start Kestrum"}, u"Services started"},
      {ID_STOP_GRAPHIC_SERVICE, {"stop Quorreth"}, u"Services stopped"},
      {ID_RESTART_GRAPHIC_SERVICE, {"start Quorreth"}, u"Services started"},
      {ID_ENABLE_LOGGING, {"stop Kestrum", "start Kestrum"}, u"Services started"},
      {ID_DISABLE_LOGIN_PROTECTION, {"stop Kestrum", "start Kestrum"}, u"Services started"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    frame.OnCommand(row.command);
    EXPECT_EQ(NewCalls(), row.calls);
    EXPECT_EQ(tray.state, TrayState::Main);
    EXPECT_EQ(tray.tooltip, row.tooltip);
  }
  uint32_t value = 0;
  EXPECT_TRUE(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"LogEnable", value, 0));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"DisableLogin", value, 0));
  EXPECT_EQ(value, 1u);
}

TEST_F(TrayWithHelperTest, OnAPrintServerTheHelperNamesThisMachine) {
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"4.4");
  manager_.AddService("Grisholt", {{0, ServiceStatus{ServiceRunning, 0, 0}}});
  manager_.OnStop("Grisholt", {{0, ServiceStatus{ServiceStopped, 0, 0}}});
  manager_.OnStart("Grisholt", {{0, ServiceStatus{ServiceRunning, 0, 0}}});
  CMainFrame& frame = MakeFrame();
  frame.OnCommand(ID_RESTART_SERVICES);
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{"stop Kestrum", "stop Grisholt", "start Grisholt", "start Kestrum"}));
  EXPECT_EQ(tray.tooltip, u"Services started");
}

TEST_F(TrayWithHelperTest, ThePasswordGoesToTheAccountNamedAndAnswersAfterTheRestart) {
  TypingDialogs typing;
  // What the service manager had done when the tray said the services were started.
  std::vector<std::string> atAnswer;
  class WatchingTray : public FakeTray {
   public:
    std::function<void()> onStarted;
    bool Modify(TrayState s, const std::u16string& tip) override {
      if (tip == u"Services started" && onStarted) onStarted();
      return FakeTray::Modify(s, tip);
    }
  } watching;
  FrameSettings settings;
  settings.programFolder = programFolder();
  settings.quit = [](int) {};
  settings.connected = [] { return true; };
  settings.autostart.userFolder = env_ / "home/.config/autostart";
  CMainFrame frame(FrameServices{&watching, &boxes, &shell, &typing}, SendPipeCommand, settings);
  frame.Create();
  watching.onStarted = [&] { atAnswer = NewCalls(); };

  // A name typed that is not listed is refused; nothing is stopped or written.
  typing.select = u"Bert";
  typing.typed = u"zzz";
  frame.OnCommand(ID_CHANGE_PASSWORD);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, u"Users is unknown");
  EXPECT_EQ(StoredPass(1), u"old");
  EXPECT_EQ(StoredPass(2), u"old");
  EXPECT_TRUE(NewCalls().empty());

  // A listed name typed over another selection changes that account, not the selected one.
  typing.typed = u"Anna";
  frame.OnCommand(ID_CHANGE_PASSWORD);
  EXPECT_EQ(StoredPass(1), PasswordMd5Hex(u"n3w"));
  EXPECT_EQ(StoredPass(2), u"old");
  EXPECT_EQ(watching.tooltip, u"Services started");
  EXPECT_EQ(atAnswer, (std::vector<std::string>{"stop Kestrum", "start Kestrum"}));

  // The selection alone names the selected account.
  typing.typed.clear();
  frame.OnCommand(ID_CHANGE_PASSWORD);
  EXPECT_EQ(StoredPass(2), PasswordMd5Hex(u"n3w"));
}

}  // namespace
