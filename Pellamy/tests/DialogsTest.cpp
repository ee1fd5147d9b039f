#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>
#include <fstream>

#include "Pellamy/Dialogs.h"
#include "dataaccess/IniFile.h"
#include "deskutil/UserName.h"
#include "deskutil/qt/DialogTranslation.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

std::u16string Me() { return GetCurrentUserName(); }

template <class Widget>
Widget* Control(QWidget& dialog, int id) {
  return qobject_cast<Widget*>(FindControl(&dialog, id));
}

QStringList Entries(const QComboBox& box) {
  QStringList list;
  for (int i = 0; i < box.count(); ++i) list << box.itemText(i);
  return list;
}

TEST(ChangePasswordDlgTest, ListIsSortedAndTheUsersOwnLaterEntryIsSelected) {
  const std::u16string me = Me();
  ASSERT_FALSE(me.empty());
  // Sorted: "<me>" on top and "<me>2" later; the search starts after the top entry.
  CChangePasswordDlg dialog(nullptr, {u"~zulu", me + u"2", me});
  EXPECT_EQ(Entries(*dialog.UserList()).size(), 3);
  EXPECT_EQ(dialog.UserList()->itemText(0).toStdU16String(), me);
  EXPECT_EQ(dialog.UserList()->currentText().toStdU16String(), me + u"2");
}

TEST(ChangePasswordDlgTest, TopEntryStaysWhenNoOtherMatches) {
  CChangePasswordDlg dialog(nullptr, {u"~~someone", u"!first"});
  EXPECT_EQ(dialog.UserList()->currentIndex(), 0);
  EXPECT_EQ(dialog.UserList()->currentText(), QStringLiteral("!first"));
}

TEST(ChangePasswordDlgTest, OkGivesTheSelectedEntryAndThePasswordAsTyped) {
  CChangePasswordDlg dialog(nullptr, {u"admin", u"operator"});
  dialog.UserList()->setCurrentIndex(1);
  dialog.PasswordEdit()->setText(QStringLiteral(" p=ss "));
  Control<QPushButton>(dialog, 1)->click();
  EXPECT_EQ(dialog.result(), 1);
  EXPECT_EQ(dialog.User(), u"operator");
  EXPECT_EQ(dialog.Password(), u" p=ss ");
}

TEST(ChangePasswordDlgTest, ANameTypedOverTheSelectionIsTheNameGiven) {
  CChangePasswordDlg dialog(nullptr, {u"admin", u"operator"});
  dialog.UserList()->setCurrentIndex(1);
  for (const char* typed : {"zzz", "admin"}) {
    dialog.UserList()->lineEdit()->selectAll();
    dialog.UserList()->lineEdit()->insert(QString::fromLatin1(typed));
    Control<QPushButton>(dialog, 1)->click();
    EXPECT_EQ(dialog.User(), std::u16string(typed, typed + strlen(typed)));
  }
}

TEST(ChangePasswordDlgTest, OkWithNothingGivesEmptyUserAndPassword) {
  CChangePasswordDlg dialog(nullptr, {});
  Control<QPushButton>(dialog, 1)->click();
  EXPECT_EQ(dialog.result(), 1);
  EXPECT_TRUE(dialog.User().empty());
  EXPECT_TRUE(dialog.Password().empty());
}

TEST(ChangePasswordDlgTest, CancelReadsNothing) {
  CChangePasswordDlg dialog(nullptr, {u"admin"});
  dialog.PasswordEdit()->setText(QStringLiteral("typed"));
  Control<QPushButton>(dialog, 2)->click();
  EXPECT_EQ(dialog.result(), 2);
  EXPECT_TRUE(dialog.User().empty());
  EXPECT_TRUE(dialog.Password().empty());
}

TEST(DialogTranslationTest, SectionRenamesCaptionAndListedControls) {
  TestFolder folder;
  const std::string path = folder / "assist_lang_de.ini";
  std::ofstream(path) << "[Language]\r\nName=de\r\n"
                         "[ChangePasswordDlg]\r\nDialogItems=0,1102,1,9999\r\n0=Passwort ändern\r\n"
                         "1102=Benutzer:\r\n1=Gut\r\n9999=niemand\r\n"
                         "[AboutDlg]\r\nDialogItems=1079\r\n1079=one id, no comma\r\n";
  const std::u16string wide(path.begin(), path.end());
  CIniFile file(wide.c_str());
  CChangePasswordDlg dialog(&file, {u"admin"});
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Passwort ändern"));
  EXPECT_EQ(Control<QLabel>(dialog, 1102)->text(), QStringLiteral("Benutzer:"));
  EXPECT_EQ(Control<QLabel>(dialog, 1100)->text(), QStringLiteral("Password:"));
  EXPECT_EQ(Control<QPushButton>(dialog, 1)->text(), QStringLiteral("Gut"));

  CAboutDlg about(&file);
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Velmora Assist"));
  // A list of a single id needs no trailing comma.
  EXPECT_EQ(Control<QLabel>(about, 1079)->text(), QStringLiteral("one id, no comma"));
}

}  // namespace
