#include "Kestrum/auth/WindowsLogon.h"

#include "Kestrum/auth/tests/PreloadedChild.h"
#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Accounts of the fixture. pam_matrix holds the passwords (user:password:allowed service),
// nss_wrapper the passwd and group databases that the administrators rule reads.
class WindowsLogonTest : public testing::Test {
 protected:
  void RunPreloaded() {
    WriteFile(folder_ / "passdb",
              "alice:Secret-1:velmora\n"
              "carol:Admin-2:velmora\n"
              "dave:Admin-3:velmora\n"
              "guest:guest:velmora\n"
              "erin:Secret-4:sshd\n"
              "uwe:p\xc3\xa4sswort:velmora\n"
              "frank::velmora\n"
              "alice@CORP.EXAMPLE:Domain-5:velmora\n");
    std::filesystem::create_directory(folder_ / "pam.d");
    std::string module = std::string(VELMORA_PAM_MATRIX) + " passdb=" + (folder_ / "passdb");
    WriteFile(folder_ / "pam.d/velmora", "auth required " + module + "\naccount required " + module + "\n");
    // The stock failure delay of a host's login stack, made long.
    WriteFile(folder_ / "pam.d/velmora-delay", "auth optional /usr/lib/x86_64-linux-gnu/security/pam_faildelay.so delay=30000000\n"
                                              "auth required " + module + "\naccount required " + module + "\n");
    // As on a real system, a service without its own file falls to "other", which refuses.
    WriteFile(folder_ / "pam.d/other", "auth required pam_deny.so\naccount required pam_deny.so\n");
    WriteFile(folder_ / "passwd",
              "alice:x:5001:5001::/nonexistent:/bin/false\n"
              "carol:x:5002:5002::/nonexistent:/bin/false\n"
              "dave:x:5003:5100::/nonexistent:/bin/false\n"
              "guest:x:5004:5004::/nonexistent:/bin/false\n"
              "uwe:x:5005:5005::/nonexistent:/bin/false\n");
    WriteFile(folder_ / "group",
              "alice:x:5001:\ncarol:x:5002:\nguest:x:5004:\nuwe:x:5005:\n"
              "velmora-admins:x:5100:carol\n");
    RunCurrentTestPreloaded({VELMORA_PAM_WRAPPER_LIB, VELMORA_NSS_WRAPPER_LIB},
                            {{"PAM_WRAPPER", "1"},
                             {"PAM_WRAPPER_SERVICE_DIR", folder_ / "pam.d"},
                             {"PAM_WRAPPER_RUNTIME_DIR", folder_.path()},
                             // The sanitizers refuse RTLD_DEEPBIND; this build of pam_wrapper
                             // reads the variable under uid_wrapper's name.
                             {"PAM_WRAPPER_DISABLE_DEEPBIND", "1"},
                             {"UID_WRAPPER_DISABLE_DEEPBIND", "1"},
                             {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
                             {"NSS_WRAPPER_PASSWD", folder_ / "passwd"},
                             {"NSS_WRAPPER_GROUP", folder_ / "group"}});
  }

  static WindowsLogonSettings Settings() {
    WindowsLogonSettings settings;
    settings.realms = CRealmDomainMap::Parse("CORP.EXAMPLE=CORP");
    return settings;
  }

  TestFolder folder_;
};

TEST_F(WindowsLogonTest, PasswordsAndBuiltInAccountRules) {
  if (!InPreloadedChild()) return RunPreloaded();
  std::u16string local = GetLocalComputerName();
  struct Case {
    std::u16string domain, user, password;
    bool valid;
    int32_t admin;
  } cases[] = {
      {u"", u"alice", u"Secret-1", true, 0},
      {u".", u"alice", u"Secret-1", true, 0},
      {local, u"alice", u"Secret-1", true, 0},
      {u"", u"alice", u"secret-1", false, 0},           // wrong password
      {u"", u"alice", u"", false, 0},                   // empty password
      {u"", u"frank", u"", false, 0},                   // an empty stored password still refused
      {u"", u"carol", u"Admin-2", true, 1},             // supplementary member of the group
      {u"", u"dave", u"Admin-3", true, 1},              // primary group
      {u"", u"carol", u"Admin-3", false, 0},            // no administrator flag on failure
      {u"", u"guest", u"guest", false, 0},              // guest refused though PAM accepts it
      {u"", u"GUEST", u"guest", false, 0},
      {u"", u"erin", u"Secret-4", false, 0},            // the account check refuses this service
      {u"", u"nobody-known", u"x", false, 0},
      {u"", u"uwe", u"p\u00e4sswort", true, 0},         // UTF-8 on the PAM side
      {u"corp", u"alice", u"Domain-5", true, 0},        // mapped domain: user@REALM
      {u"OTHER", u"alice", u"Secret-1", false, 0},      // unmapped domain
      {u"", u"alice@CORP.EXAMPLE", u"Domain-5", false, 0},  // realm only through the domain
      {u"", u"ali\\ce", u"Secret-1", false, 0},
      {u"", u"alice", std::u16string(u"Secret-1\0x", 10), false, 0},
      {u"", u"alice", std::u16string(1, char16_t(0xD800)), false, 0},  // not valid UTF-16
  };
  WindowsLogonSettings settings = Settings();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    int32_t admin = 0;
    EXPECT_EQ(CheckWindowsLogon(settings, c.domain, c.user, c.password, admin), c.valid) << "case " << i;
    EXPECT_EQ(admin, c.admin) << "case " << i;
  }
}

TEST_F(WindowsLogonTest, ConfiguredGroupsAndServiceFailClosed) {
  if (!InPreloadedChild()) return RunPreloaded();
  WindowsLogonSettings settings = Settings();
  int32_t admin = 0;

  settings.administratorsGroup = "no-such-group";
  EXPECT_TRUE(CheckWindowsLogon(settings, u"", u"carol", u"Admin-2", admin));
  EXPECT_EQ(admin, 0);

  settings = Settings();
  settings.guestAccounts = {"alice"};
  EXPECT_FALSE(CheckWindowsLogon(settings, u"", u"alice", u"Secret-1", admin));
  EXPECT_FALSE(CheckWindowsLogon(settings, u"corp", u"alice", u"Domain-5", admin));
  EXPECT_TRUE(CheckWindowsLogon(settings, u"", u"guest", u"guest", admin));

  settings = Settings();
  settings.pamService = "no-such-service";
  EXPECT_FALSE(CheckWindowsLogon(settings, u"", u"alice", u"Secret-1", admin));
  EXPECT_EQ(admin, 0);
}

// A module's failure delay does not hold the thread of the check: a wrong password is answered
// at once, a right one still logs in.
TEST_F(WindowsLogonTest, FailureDelayDoesNotSleepInTheCheck) {
  if (!InPreloadedChild()) return RunPreloaded();
  WindowsLogonSettings settings = Settings();
  settings.pamService = "velmora-delay";
  int32_t admin = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CheckWindowsLogon(settings, u"", u"alice", u"wrong", admin));
  EXPECT_FALSE(CheckWindowsLogon(settings, u"", u"nobody-here", u"wrong", admin));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(WindowsLogonTest, ChecksRunInParallel) {
  if (!InPreloadedChild()) return RunPreloaded();
  WindowsLogonSettings settings = Settings();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        int32_t admin = 0;
        bool good = (i + t) % 2 == 0;
        bool valid = CheckWindowsLogon(settings, u"", u"carol", good ? u"Admin-2" : u"bad", admin);
        if (valid != good || admin != (good ? 1 : 0)) {
          ++wrong;
          std::printf("thread %d check %d: valid %d admin %d\n", t, i, valid, admin);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RealmDomainMapTest, ParseAndLookUp) {
  CRealmDomainMap map = CRealmDomainMap::Parse(" CORP.EXAMPLE = CORP ;bad; =X;Y=;LAB.TEST=LAB;corp.example=DUP;");
  std::string out;
  EXPECT_TRUE(map.DomainOfRealm("corp.EXAMPLE", out));
  EXPECT_EQ(out, "CORP");
  EXPECT_TRUE(map.RealmOfDomain("lab", out));
  EXPECT_EQ(out, "LAB.TEST");
  EXPECT_FALSE(map.RealmOfDomain("DUP", out));
  EXPECT_FALSE(map.DomainOfRealm("Y", out));
  EXPECT_FALSE(map.DomainOfRealm("", out));
  EXPECT_TRUE(CRealmDomainMap::Parse("").empty());
}

}  // namespace
