#include "Ondreth/RegistrySwitches.h"

#include <filesystem>
#include <fstream>

#include "Ondreth/PipeCommands.h"
#include "Ondreth/tests/OndrethTestSupport.h"
#include "platform/text/CharsetConvert.h"

namespace {

class RegistrySwitchesTest : public OndrethTest {
 protected:
  bool Dword(std::u16string_view key, std::u16string_view name, uint32_t& value) {
    return RegGetDword(HKEY_LOCAL_MACHINE, key, name, value, 0xFFFF) != 0;
  }
};

TEST_F(RegistrySwitchesTest, SwitchesAreWrittenWhereTheKeysExist) {
  uint32_t value = 0;
  EXPECT_EQ(ProcessPipeCommand(service_, u"EnableLogging"), u"OK");
  ASSERT_TRUE(Dword(kProductKey, u"LogEnable", value));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(Dword(kProductKey, u"ReportExtError", value));
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(Dword(kConnectorKey, u"LogEnable", value));  // no key is created

  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kCloudKey));
  EXPECT_EQ(ProcessPipeCommand(service_, u"DisableLogging"), u"OK");
  EXPECT_EQ(ProcessPipeCommand(service_, u"DisableStartServices"), u"OK");
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey}) {
    for (std::u16string_view name : {u"LogEnable", u"ReportExtError", u"StartServices"}) {
      ASSERT_TRUE(Dword(key, name, value));
      EXPECT_EQ(value, 0u);
    }
  }
  EXPECT_EQ(ReadSettingInOrder(u"StartServices", 1), 0u);

  EXPECT_EQ(ProcessPipeCommand(service_, u"DisableLoginPasswordProtection"), u"OK");
  ASSERT_TRUE(Dword(kProductKey, u"DisableLogin", value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(ProcessPipeCommand(service_, u"EnableLoginPasswordProtection"), u"OK");
  ASSERT_TRUE(Dword(kProductKey, u"DisableLogin", value));
  EXPECT_EQ(value, 0u);

  EXPECT_EQ(ProcessPipeCommand(service_, u"ResetLanguage"), u"OK");
  std::u16string text;
  EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"Lang", text, u""));
  EXPECT_EQ(text, u"en");
  EXPECT_TRUE(RegGetString(HKEY_LOCAL_MACHINE, kCloudKey, u"Lang", text, u""));
  EXPECT_FALSE(RegGetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"Lang", text, u""));
}

TEST_F(RegistrySwitchesTest, TheLoginSwitchReportsAMissingKey) {
  std::filesystem::remove_all(env_.registry() + "/HKEY_LOCAL_MACHINE");
  EXPECT_EQ(ProcessPipeCommand(service_, u"DisableLoginPasswordProtection"), u"Can't edit registry");
}

// A key that is there but was not written is a failure, whatever other keys took: a product
// whose key is missing is merely not installed, and a machine with none of them has nothing
// to switch.
TEST_F(RegistrySwitchesTest, AWriteThatFailedIsNeverAnsweredOK) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  // A values file the store cannot read takes no write.
  const std::string connectorValues = env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/VelmoraConnector4/.values";
  std::ofstream(connectorValues) << "not a values file";
  struct Case {
    const char16_t* command;
    const char16_t* value;  // written under the product key all the same
  } cases[] = {{u"EnableLogging", u"LogEnable"}, {u"DisableStartServices", u"StartServices"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessPipeCommand(service_, c.command), u"Can't edit registry");
    uint32_t value = 0;
    EXPECT_TRUE(Dword(kProductKey, c.value, value));
  }

  // The product key unreadable too: the language is not written, and nothing restarts.
  const std::string productValues = env_.registry() + "/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values";
  std::ofstream(productValues) << "not a values file";
  EXPECT_EQ(ProcessPipeCommand(service_, u"ResetLanguage"), u"Can't edit registry");
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(ProcessPipeCommand(service_, u"EnableLoginPasswordProtection"), u"Can't edit registry");

  // No product key at all.
  std::filesystem::remove_all(env_.registry() + "/HKEY_LOCAL_MACHINE");
  EXPECT_EQ(ProcessPipeCommand(service_, u"EnableStartServices"), u"Can't edit registry");
}

// The old words for the tray's start at logon switch nothing on Linux, and say so.
TEST_F(RegistrySwitchesTest, TheTraysStartAtLogonIsNotSwitchedHere) {
  for (const char16_t* word : {u"RunAssistOnStartup", u"DisableAssistOnStartup"}) {
    const std::u16string reply = ProcessPipeCommand(service_, word);
    EXPECT_EQ(reply.rfind(u"Error=Not available on Linux", 0), 0u) << WideToUtf8NoThrow(reply);
  }
}

TEST_F(RegistrySwitchesTest, SettingsAreReadProductThenConnectorThenCloud) {
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kConnectorKey));
  ASSERT_TRUE(RegistryCreateKey(HKEY_LOCAL_MACHINE, kCloudKey));
  EXPECT_EQ(ReadSettingInOrder(u"RestartServicesPeriod", 360), 360u);
  RegSetDword(HKEY_LOCAL_MACHINE, kCloudKey, u"RestartServicesPeriod", 30);
  EXPECT_EQ(ReadSettingInOrder(u"RestartServicesPeriod", 360), 30u);
  RegSetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"RestartServicesPeriod", 20);
  EXPECT_EQ(ReadSettingInOrder(u"RestartServicesPeriod", 360), 20u);
  RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, u"RestartServicesPeriod", 10);
  EXPECT_EQ(ReadSettingInOrder(u"RestartServicesPeriod", 360), 10u);
}

}  // namespace
