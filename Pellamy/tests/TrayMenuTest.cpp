#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <fstream>

#include <QLabel>

#include <filesystem>

#include "Pellamy/Dialogs.h"
#include "Pellamy/TrayMenu.h"
#include "deskutil/qt/DialogTranslation.h"
#include "Pellamy/tests/TrayTestSupport.h"

namespace {

constexpr std::u16string_view kCloudKey = u"Software\\Brannoch\\VelmoraCloud";

// The menu as "id text" lines, "-" for a separator; the default item is marked with "*".
std::vector<std::string> Lines(const QMenu& menu) {
  std::vector<std::string> lines;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      lines.push_back("-");
      continue;
    }
    std::string line = std::to_string(action->data().toInt()) + " " + action->text().toStdString();
    if (menu.defaultAction() == action) line += " *";
    lines.push_back(line);
  }
  return lines;
}

class TrayMenuTest : public FrameTest {};

TEST_F(TrayMenuTest, ProductEditionHasEveryLocalItem) {
  CMainFrame& frame = MakeFrame();
  EXPECT_EQ(frame.MenuId(), 128);
  const std::vector<std::string> expected = {
      "32787 &Open Secure Web Admin Panel *", "32775 Open &Web Admin Panel", "-", "32788 Restart Services",
      "32779 Start Services", "32780 Stop Services", "32793 Check services health", "-",
      "32791 Restart Graphic Service", "32785 Start Graphic Service", "32786 Stop Graphic Service", "-",
      "32781 Enable Logging", "32782 Disable Logging", "32796 View log file", "-",
      "32789 Disable login password protection", "32790 Enable login password protection",
      "32794 Change password...", "-", "32795 Check services are running", "32797 Uncheck services are running", "-",
      "32798 Reset language", "-", "32784 Run Assist on Startup", "32792 Disable Assist on Startup", "-",
      "57664 &About...", "-", "57665 E&xit"};
  EXPECT_EQ(Lines(*frame.BuildMenu()), expected);
}

TEST_F(TrayMenuTest, ConnectorEditionOffersTheConnectorSetupThird) {
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"4.4");
  CMainFrame& frame = MakeFrame();
  EXPECT_EQ(frame.MenuId(), 129);
  const std::vector<std::string> expected = {
      "32787 &Open Secure Web Admin Panel *", "32775 Open &Web Admin Panel", "-", "32799 Launch Setup Connector", "-",
      "32788 Restart Services", "32779 Start Services", "32780 Stop Services", "32793 Check services health", "-",
      "32791 Restart Graphic Service", "32785 Start Graphic Service", "32786 Stop Graphic Service", "-",
      "32781 Enable Logging", "32782 Disable Logging", "32796 View log file", "-", "32784 Run Assist on Startup",
      "32792 Disable Assist on Startup", "-", "57664 &About...", "-", "57665 E&xit"};
  EXPECT_EQ(Lines(*frame.BuildMenu()), expected);
}

TEST_F(TrayMenuTest, CloudEditionWinsOverTheConnector) {
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey);
  RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"VelmoraConnectorVersion", u"4.4");
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kCloudKey);
  RegSetString(HKEY_LOCAL_MACHINE, kCloudKey, u"VelmoraCloudVersion", u"1.0");
  CMainFrame& frame = MakeFrame();
  EXPECT_EQ(frame.MenuId(), 130);
  const std::vector<std::string> expected = {
      "32787 &Open Secure Web Admin Panel *", "32775 Open &Web Admin Panel", "-", "32788 Restart Services",
      "32779 Start Services", "32780 Stop Services", "32793 Check services health", "-",
      "32791 Restart Graphic Service", "32785 Start Graphic Service", "32786 Stop Graphic Service", "-",
      "32781 Enable Logging", "32782 Disable Logging", "32796 View log file", "-", "32784 Run Assist on Startup",
      "32792 Disable Assist on Startup", "-", "57664 &About...", "-", "57665 E&xit"};
  EXPECT_EQ(Lines(*frame.BuildMenu()), expected);
}

TEST_F(TrayMenuTest, TranslationFileOfTheLanguageRenamesListedItems) {
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"de");
  // A file for another language is passed over; blanks around the listed ids do not matter.
  std::ofstream(programFolder() + "/assist_lang_fr.ini")
      << "[Language]\r\nName=fr\r\n[POPUPMENU]\r\nDialogItems=32787\r\n32787=Ouvrir\r\n";
  std::ofstream(programFolder() + "/assist_lang_de.ini")
      << "[Language]\r\nName=de\r\n[POPUPMENU]\r\nDialogItems= 32787 , 57665,32799\r\n"
         "32787=Sichere &Konsole \\\"öffnen\\\"\r\n57665=B&eenden\r\n32799=Nicht im Menü\r\n"
         "[Messages]\r\nVelmora_Assist=Velmora Assistent\r\n";
  CMainFrame& frame = MakeFrame();
  const std::vector<std::string> lines = Lines(*frame.BuildMenu());
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines.front(), "32787 Sichere &Konsole \"öffnen\" *");
  EXPECT_EQ(lines[1], "32775 Open &Web Admin Panel");
  EXPECT_EQ(lines.back(), "57665 B&eenden");
  EXPECT_EQ(tray.tooltip, u"Velmora Assistent");
}

// The translation files that ship beside the program, German and French.
TEST_F(TrayMenuTest, TheShippedGermanAndFrenchTextsShow) {
  struct Row {
    const char16_t* lang;
    std::string restart;
    std::u16string tooltip;
    QString userLabel;
    std::u16string helperDown;  // the helper service not running
  } rows[] = {
      {u"de", "32788 Dienste neu starten", u"Velmora Assistent", QStringLiteral("Benutzer:"),
       u"Der Hilfsdienst Ondreth läuft auf diesem Computer nicht"},
      {u"fr", "32788 Redémarrer les services", u"Assistant Velmora", QStringLiteral("Utilisateur :"),
       u"Le service auxiliaire Ondreth ne fonctionne pas sur cet ordinateur"},
  };
  for (const char* lang : {"de", "fr"})
    std::filesystem::copy_file(std::string(VELMORA_BINARY_DIR) + "/Pellamy/assist_lang_" + lang + ".ini",
                               programFolder() + "/assist_lang_" + lang + ".ini");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.restart));
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", row.lang);
    CMainFrame& frame = MakeFrame();
    const std::vector<std::string> lines = Lines(*frame.BuildMenu());
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[3], row.restart);
    EXPECT_EQ(tray.tooltip, row.tooltip);
    CChangePasswordDlg dialog(&frame.TranslationFile(), {u"admin"});
    EXPECT_EQ(qobject_cast<QLabel*>(FindControl(&dialog, 1102))->text(), row.userLabel);
    frame.SetTrayState(u"Could not open pipe. GLE=2", TrayState::Warn);
    EXPECT_EQ(tray.tooltip, row.helperDown);
  }
}

TEST_F(TrayMenuTest, DoubleClickRunsTheFirstItemWhateverItsText) {
  RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", u"de");
  std::ofstream(programFolder() + "/assist_lang_de.ini")
      << "[Language]\r\nName=de\r\n[POPUPMENU]\r\nDialogItems=32787,\r\n32787=Konsole\r\n";
  MakeFrame();
  ASSERT_TRUE(tray.handler);
  tray.handler(TrayClick::DoubleClick);
  ASSERT_EQ(shell.urls.size(), 1u);
  EXPECT_EQ(shell.urls[0], u"https://" + GetComputerNameText() + u":1562/");
  tray.handler(TrayClick::Other);
  EXPECT_EQ(shell.urls.size(), 1u);
}

TEST_F(TrayMenuTest, RightClickOpensTheMenuAndItsItemRunsItsCommand) {
  CMainFrame& frame = MakeFrame();
  tray.handler(TrayClick::Context);
  QMenu* menu = frame.OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(RunUntil([&] { return menu->isVisible(); }));
  QAction* about = nullptr;
  for (QAction* action : menu->actions())
    if (action->data().toInt() == 57664) about = action;
  ASSERT_NE(about, nullptr);
  about->trigger();
  EXPECT_EQ(dialogs.abouts, 1);
}

}  // namespace
