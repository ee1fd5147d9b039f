#include <gtest/gtest.h>

#include <fstream>

#include "Pellamy/TrayInstance.h"
#include "Pellamy/TrayMenu.h"
#include "Pellamy/tests/TrayTestSupport.h"

namespace {

class MainFrameTest : public FrameTest {};

std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(MainFrameTest, IconShowsEachStateWithItsTooltipCutAt127) {
  CMainFrame& frame = MakeFrame();
  EXPECT_TRUE(frame.IconInstalled());
  EXPECT_EQ(tray.state, TrayState::Main);
  EXPECT_EQ(tray.tooltip, u"Velmora Assist");
  EXPECT_EQ(InstanceIdentifier().size(), 32u);

  const std::u16string longText(200, u'x');
  for (TrayState state : {TrayState::Warn, TrayState::Wait, TrayState::Main}) {
    frame.SetTrayState(longText, state);
    EXPECT_EQ(tray.state, state);
    EXPECT_EQ(tray.tooltip, std::u16string(127, u'x'));
  }
  frame.SetTrayState(u"short", TrayState::Warn);
  EXPECT_EQ(tray.tooltip, u"short");
}

TEST_F(MainFrameTest, TranslatedTooltipLongerThan127IsCut) {
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"it");
  std::ofstream(programFolder() + "/assist_lang_it.ini")
      << "[Language]\r\nName=it\r\n[Messages]\r\nVelmora_Assist=" << std::string(130, 'a') << "\r\n";
  MakeFrame();
  EXPECT_EQ(tray.tooltip, std::u16string(127, u'a'));
}

TEST_F(MainFrameTest, IconAttemptsRetryOnTheTimerAndGiveUpWithTheErrorBox) {
  tray.failAdds = 2;
  CMainFrame& frame = MakeFrame(30, 1);
  EXPECT_FALSE(frame.IconInstalled());
  ASSERT_TRUE(RunUntil([&] { return frame.IconInstalled(); }));
  EXPECT_EQ(tray.adds, 3);
  EXPECT_TRUE(boxes.shown.empty());

  FakeTray never;
  never.available = false;
  FrameSettings settings;
  settings.programFolder = programFolder();
  settings.iconAttempts = 3;
  settings.iconRetryMs = 1;
  settings.quit = [this](int code) { quitCodes.push_back(code); };
  CMainFrame lost(FrameServices{&never, &boxes, &shell, &dialogs}, SendPipeCommand, settings);
  lost.Create();
  ASSERT_TRUE(RunUntil([&] { return !quitCodes.empty(); }));
  EXPECT_EQ(never.adds, 3);
  EXPECT_EQ(quitCodes, std::vector<int>{0});
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, u"Assist - Failed to create tray icon");
  EXPECT_EQ(boxes.shown[0].caption, u"Error");
}

TEST_F(MainFrameTest, IconGoesUpAgainWhenTheTrayComesBack) {
  CMainFrame& frame = MakeFrame();
  frame.SetTrayState(u"Services stopped", TrayState::Warn);
  tray.available = false;
  tray.shown = false;  // the host went away and took the icon with it
  frame.OnTimer();
  EXPECT_EQ(tray.adds, 1);
  tray.available = true;
  frame.OnTimer();
  EXPECT_EQ(tray.adds, 2);
  EXPECT_TRUE(tray.shown);
  EXPECT_EQ(tray.state, TrayState::Warn);
  EXPECT_EQ(tray.tooltip, u"Services stopped");
  frame.OnTimer();
  EXPECT_EQ(tray.adds, 2);
}

TEST_F(MainFrameTest, ExitRemovesTheIconAndEndsWithZero) {
  CMainFrame& frame = MakeFrame();
  frame.OnCommand(ID_APP_EXIT);
  EXPECT_FALSE(tray.shown);
  EXPECT_EQ(quitCodes, std::vector<int>{0});
}

// One command against the fake helper: what it was sent, and what the icon shows after.
struct CommandRow {
  const char* name;
  int command;
  std::map<std::u16string, std::u16string> replies;  // besides GetPrintServers
  bool printServer;                                   // GetPrintServers names this machine, else nothing
  std::vector<std::u16string> sent;                   // after GetPrintServers, "." and own-name requests alike
  TrayState state;
  std::u16string tooltip;
  std::vector<std::u16string> boxes;  // texts of the boxes shown
};

void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }

class CommandTableTest : public FrameTest, public ::testing::WithParamInterface<CommandRow> {};

// On a print server (the connector installed) the helper names the print server; its commands go
// to this machine's helper when that is this machine.
TEST_P(CommandTableTest, SendsItsWordsAndShowsTheOutcome) {
  const CommandRow& row = GetParam();
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"4.4");
  std::map<std::u16string, std::u16string> replies = row.replies;
  if (!replies.count(u"GetPrintServers"))
    replies[u"GetPrintServers"] = row.printServer ? u"1=" + GetComputerNameText() + u";" : u"";
  FakeHelper helper(replies);
  ASSERT_TRUE(helper.Listening());
  dialogs.user = u"operator";
  dialogs.password = u"n=w pass";
  CMainFrame& frame = MakeFrame();
  frame.OnCommand(row.command);
  EXPECT_EQ(helper.Requests(), row.sent);
  EXPECT_EQ(tray.state, row.state);
  EXPECT_EQ(tray.tooltip, row.tooltip);
  std::vector<std::u16string> shown;
  for (const ShownBox& box : boxes.shown) shown.push_back(box.text);
  EXPECT_EQ(shown, row.boxes);
}

const CommandRow kCommandRows[] = {
    {"RestartAnsweredOk", ID_RESTART_SERVICES, {}, true, {u"GetPrintServers", u"RestartVelmoraServices"},
     TrayState::Main, u"Services started", {}},
    {"RestartRefused", ID_RESTART_SERVICES, {{u"RestartVelmoraServices", u"Error=Access denied"}}, true,
     {u"GetPrintServers", u"RestartVelmoraServices"}, TrayState::Warn, u"Error=Access denied", {}},
    {"RestartWithoutPrintServerActsHere", ID_RESTART_SERVICES, {}, false,
     {u"GetPrintServers", u"RestartVelmoraServices"}, TrayState::Main, u"Services started", {}},
    {"AnotherPrintServerIsUnreachable", ID_RESTART_SERVICES, {{u"GetPrintServers", u"1=PRINTSRV9;"}}, true,
     {u"GetPrintServers"}, TrayState::Warn, u"Print server PRINTSRV9 is unreachable", {}},
    {"PrintServerListRefused", ID_STOP_SERVICES, {{u"GetPrintServers", u"Error=No database"}}, true,
     {u"GetPrintServers"}, TrayState::Warn, u"Error=No database", {}},
    {"Start", ID_START_SERVICES, {}, true, {u"GetPrintServers", u"StartVelmoraServices"}, TrayState::Main,
     u"Services started", {}},
    {"Stop", ID_STOP_SERVICES, {}, true, {u"GetPrintServers", u"StopVelmoraServices"}, TrayState::Main,
     u"Services stopped", {}},
    {"RestartGraphic", ID_RESTART_GRAPHIC_SERVICE, {}, true, {u"GetPrintServers", u"RestartGraphicService"},
     TrayState::Main, u"Services started", {}},
    {"StartGraphic", ID_START_GRAPHIC_SERVICE, {}, true, {u"GetPrintServers", u"StartGraphicService"},
     TrayState::Main, u"Services started", {}},
    {"StopGraphic", ID_STOP_GRAPHIC_SERVICE, {}, true, {u"GetPrintServers", u"StopGraphicService"}, TrayState::Main,
     u"Services stopped", {}},
    {"EnableLoggingRefusedStillRestarts", ID_ENABLE_LOGGING, {{u"EnableLogging", u"Error=Read-only"}}, true,
     {u"GetPrintServers", u"EnableLogging", u"GetPrintServers", u"RestartVelmoraServices"}, TrayState::Main,
     u"Services started", {}},
    {"DisableLogging", ID_DISABLE_LOGGING, {}, true,
     {u"GetPrintServers", u"DisableLogging", u"GetPrintServers", u"RestartVelmoraServices"}, TrayState::Main,
     u"Services started", {}},
    {"EnableProtection", ID_ENABLE_LOGIN_PROTECTION, {}, true,
     {u"GetPrintServers", u"EnableLoginPasswordProtection", u"GetPrintServers", u"RestartVelmoraServices"},
     TrayState::Main, u"Services started", {u"Login Password Protection will be enabled"}},
    {"DisableProtection", ID_DISABLE_LOGIN_PROTECTION, {}, true,
     {u"GetPrintServers", u"DisableLoginPasswordProtection", u"GetPrintServers", u"RestartVelmoraServices"},
     TrayState::Main, u"Services started", {u"Login Password Protection will be disabled"}},
    // The start at logon is the user's own: nothing goes to the helper.
    {"RunOnStartup", ID_RUN_ON_STARTUP, {}, true, {}, TrayState::Main, u"Velmora Assist", {}},
    {"DisableRunOnStartup", ID_DISABLE_RUN_ON_STARTUP, {}, true, {}, TrayState::Main, u"Velmora Assist", {}},
    {"CheckServicesRunningIgnoresTheReply", ID_CHECK_SERVICES_RUNNING, {{u"EnableStartServices", u"Error=x"}}, true,
     {u"EnableStartServices"}, TrayState::Main, u"Velmora Assist", {}},
    {"UncheckServicesRunning", ID_UNCHECK_SERVICES_RUNNING, {}, true, {u"DisableStartServices"}, TrayState::Main,
     u"Velmora Assist", {}},
    {"ResetLanguage", ID_RESET_LANGUAGE, {}, true, {u"ResetLanguage"}, TrayState::Main, u"Velmora Assist", {}},
    {"CheckHealth", ID_CHECK_HEALTH,
     {{u"CheckHealth", u"Kestrum=RUNNING;Grisholt=STOPPED;"}, {u"CheckHealthShort", u"Kestrum=OK;"}}, true,
     {u"CheckHealth", u"CheckHealthShort"}, TrayState::Main, u"Kestrum=OK\r\n",
     {u"Kestrum=RUNNING\r\nGrisholt=STOPPED\r\n"}},
    {"ChangePassword", ID_CHANGE_PASSWORD, {{u"GetUsers", u"1=admin;2=operator;"}}, true,
     {u"GetUsers", u"ChangePassword|operator=n=w pass"}, TrayState::Main, u"Services started", {}},
    {"ChangePasswordRefused", ID_CHANGE_PASSWORD,
     {{u"GetUsers", u"2=operator;"}, {u"ChangePassword|operator=n=w pass", u"Error=Bad password"}}, true,
     {u"GetUsers", u"ChangePassword|operator=n=w pass"}, TrayState::Warn, u"Error=Bad password",
     {u"Error=Bad password"}},
    {"ChangePasswordUsersRefused", ID_CHANGE_PASSWORD, {{u"GetUsers", u"Error=No database"}}, true, {u"GetUsers"},
     TrayState::Warn, u"Error=No database", {}},
    {"ChangePasswordNoUsers", ID_CHANGE_PASSWORD, {{u"GetUsers", u"0=nobody;"}}, true, {u"GetUsers"},
     TrayState::Main, u"Velmora Assist", {u"Users list is empty"}},
    {"ChangePasswordUnknownUser", ID_CHANGE_PASSWORD, {{u"GetUsers", u"1=admin;"}}, true, {u"GetUsers"},
     TrayState::Main, u"Velmora Assist", {u"Users is unknown"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, CommandTableTest, ::testing::ValuesIn(kCommandRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, PasswordDialogGetsTheListedNamesAndCancelSendsNothing) {
  FakeHelper helper(FakeHelper::Replies{{u"GetUsers", u" 3 = zed ;1=admin;x=y;2=operator"}});
  CMainFrame& frame = MakeFrame();
  dialogs.confirm = false;
  frame.OnCommand(ID_CHANGE_PASSWORD);
  EXPECT_EQ(dialogs.offered, (std::vector<std::u16string>{u"zed", u"admin", u"operator"}));
  EXPECT_EQ(helper.Requests(), std::vector<std::u16string>{u"GetUsers"});
}

TEST_F(MainFrameTest, CancelledProtectionConfirmationSendsNothing) {
  FakeHelper helper(FakeHelper::Replies{});
  CMainFrame& frame = MakeFrame();
  boxes.answer = MessageResult::Cancel;
  frame.OnCommand(ID_ENABLE_LOGIN_PROTECTION);
  EXPECT_TRUE(helper.Requests().empty());
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// Without a helper service nothing may look done: every command that needs it shows the failure.
TEST_F(MainFrameTest, UnreachableHelperIsShownAsFailure) {
  CMainFrame& frame = MakeFrame();
  // Named as what it is, not as the pipe's error code.
  const std::u16string unreachable = u"The helper service Ondreth is not running on this computer";
  for (int command : {ID_RESTART_SERVICES, ID_START_GRAPHIC_SERVICE, ID_ENABLE_LOGGING, ID_DISABLE_LOGIN_PROTECTION,
                      ID_RESET_LANGUAGE, ID_CHANGE_PASSWORD}) {
    frame.SetTrayState(u"before", TrayState::Main);
    frame.OnCommand(command);
    EXPECT_EQ(tray.state, TrayState::Warn) << command;
    EXPECT_EQ(tray.tooltip, unreachable) << command;
  }
  boxes.shown.clear();
  frame.OnCommand(ID_CHECK_HEALTH);
  EXPECT_EQ(tray.state, TrayState::Warn);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Error);
}

TEST_F(MainFrameTest, AUserWithoutRightsIsToldWhichGroupGivesThem) {
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", u"print-admins");
  CMainFrame& frame = MakeFrame(30, 2000, [](const std::u16string&, const std::u16string&) {
    return std::u16string(u"Could not open pipe. GLE=13");
  });
  frame.OnCommand(ID_RESTART_SERVICES);
  EXPECT_EQ(tray.state, TrayState::Warn);
  EXPECT_EQ(tray.tooltip,
            u"The helper service does not serve this user\nMembers of the group print-admins may use the helper service");
}

TEST_F(MainFrameTest, TheStartAtLogonSwitchesTheUsersAutostartEntry) {
  const std::string user = env_ / "home/.config/autostart/pellamy.desktop";
  const std::string system = env_ / "etc/xdg/autostart/pellamy.desktop";
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  CMainFrame& frame = MakeFrame();
  // Without a system-wide entry: written, then removed.
  frame.OnCommand(ID_RUN_ON_STARTUP);
  EXPECT_NE(read(user).find("Exec=" + programFolder() + "/Pellamy\n"), std::string::npos) << read(user);
  EXPECT_NE(read(user).find("Hidden=false\n"), std::string::npos);
  frame.OnCommand(ID_DISABLE_RUN_ON_STARTUP);
  EXPECT_FALSE(std::filesystem::exists(user));
  EXPECT_EQ(tray.state, TrayState::Main);

  // The installed entry starts the tray for everyone: the user's entry hides it, and shows it again.
  std::filesystem::create_directories(env_ / "etc/xdg/autostart");
  std::ofstream(system) << "[Desktop Entry]\nType=Application\nExec=/opt/velmora/Pellamy/Pellamy\n";
  frame.OnCommand(ID_DISABLE_RUN_ON_STARTUP);
  EXPECT_NE(read(user).find("Hidden=true\n"), std::string::npos) << read(user);
  frame.OnCommand(ID_RUN_ON_STARTUP);
  EXPECT_NE(read(user).find("Hidden=false\n"), std::string::npos) << read(user);
  EXPECT_EQ(tray.state, TrayState::Main);

  // What could not be done is said, with the place.
  std::filesystem::remove(user);
  std::filesystem::remove_all(env_ / "home/.config/autostart");
  std::ofstream(env_ / "home/.config/autostart") << "a file where the folder belongs";
  frame.OnCommand(ID_DISABLE_RUN_ON_STARTUP);
  EXPECT_EQ(tray.state, TrayState::Warn);
  EXPECT_EQ(tray.tooltip.rfind(u"Could not create ", 0), 0u) << std::string(tray.tooltip.begin(), tray.tooltip.end());
}

TEST_F(MainFrameTest, ConsoleAddressFollowsWhatIsInstalled) {
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"4.4");
  CMainFrame& frame = MakeFrame();
  frame.OnCommand(ID_OPEN_SECURE_WEB_PANEL);
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"ConnectorHost", u"printhost");
  frame.OnCommand(ID_OPEN_WEB_PANEL);
  EXPECT_EQ(shell.urls, (std::vector<std::u16string>{u"https://" + GetComputerNameText() + u":1562/",
                                                      u"http://printhost:1561/"}));
  shell.succeed = false;
  frame.OnCommand(ID_OPEN_WEB_PANEL);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, u"The specified path was not found.");
  EXPECT_EQ(boxes.shown[0].caption, u"Assist Error");

  frame.OnCommand(ID_LAUNCH_CONNECTOR_SETUP);
  EXPECT_EQ(shell.programs, std::vector<std::u16string>{U(programFolder()) + u"/Travenor"});
}

TEST_F(MainFrameTest, LogFileIsTodaysEventLogOfTheConnectorsFolderFirst) {
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", u"/var/log/velmora");
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", u"/srv/other");
  CMainFrame& frame = MakeFrame();
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char name[64];
  snprintf(name, sizeof name, "%04d_%02d_%02d_events.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  shell.succeed = false;
  frame.OnCommand(ID_VIEW_LOG_FILE);
  ASSERT_EQ(shell.files.size(), 1u);
  EXPECT_EQ(shell.files[0], u"/var/log/velmora/" + U(name));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, u"The specified path was not found: /var/log/velmora/" + U(name));
}

}  // namespace
