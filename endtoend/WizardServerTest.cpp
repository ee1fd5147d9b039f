// The wizard's set-up script and the server it brings up, both as child processes.
#include <gtest/gtest.h>

#include "Tolvane/tests/SetupTestSupport.h"
#include "common/StringUtil.h"
#include "testsupport/KestrumTestSupport.h"

namespace {

constexpr int kStartBoundMs = 20000;
constexpr int kStopBoundMs = 20000;

class KestrumProgramTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Environment() {
    return LoopbackServerEnvironment(dir.Path("registry"), dir.Path("run"));
  }
  TempFolder dir;
};

// What `make run` does, on this test's own folders and free ports, each step bounded in time:
// the set-up script has the wizard make the database with a random administrator password,
// which it prints once and keeps in a file of mode 0600, makes the registry key and the
// certificate, and the server lets that administrator in on both ports.
TEST_F(KestrumProgramTest, RunSetUpBringsUpAServerOnTheEmbeddedDatabase) {
  std::string program = InstallProgramCopy(dir, "program", false);
  const std::string wizard = std::string(VELMORA_BINARY_DIR) + "/Tolvane";
  const std::vector<std::string> setupArgs = {"bash", std::string(VELMORA_SOURCE_DIR) + "/scripts/run-setup.sh",
                                              dir.Path("var"), dir.Path("program"), wizard};
  const std::vector<std::string> setupEnv = {"VELMORA_REGISTRY_DIR=" + dir.Path("var/registry")};
  SetupRunResult setup = RunBounded(setupArgs, setupEnv, kStartBoundMs);
  ASSERT_EQ(0, setup.exitCode) << setup.output;
  EXPECT_NE(std::string::npos, ReadWholeFile(dir.Path("var/registry/HKEY_LOCAL_MACHINE/Software/Brannoch/Velmora4/.values"))
                                   .find("\"DBType\"=\"sqlite\""));
  EXPECT_TRUE(std::filesystem::exists(dir.Path("var/data/velmora4.s3db")));
  std::string cert = ReadWholeFile(dir.Path("program/host.cert"));
  ASSERT_NE(std::string::npos, cert.find("BEGIN CERTIFICATE"));

  std::string password = ReadWholeFile(dir.Path("var/admin-password"));
  while (!password.empty() && password.back() == '\n') password.pop_back();
  ASSERT_GE(password.size(), 16u);
  EXPECT_EQ(0600u, SetupFileMode(dir.Path("var/admin-password")));
  EXPECT_NE(std::string::npos, setup.output.find("Console administrator:  admin")) << setup.output;
  EXPECT_NE(std::string::npos, setup.output.find("Password:               " + password)) << setup.output;
  EXPECT_EQ(std::string::npos, ReadWholeFile(dir.Path("var/setup/db_params.ini")).find(password));
  EXPECT_EQ(std::string::npos, ReadWholeFile(dir.Path("var/setup/setup_log.txt")).find(password));

  // A second run keeps what is there and shows the password no more.
  SetupRunResult again = RunBounded(setupArgs, setupEnv, kStartBoundMs);
  ASSERT_EQ(0, again.exitCode) << again.output;
  EXPECT_EQ(std::string::npos, again.output.find(password));
  EXPECT_EQ(cert, ReadWholeFile(dir.Path("program/host.cert")));

  auto env = Environment();
  env["VELMORA_REGISTRY_DIR"] = dir.Path("var/registry");
  env["VELMORA_RUN_DIR"] = dir.Path("var/run");
  KestrumChild child(program, {"-console"}, env);
  ASSERT_TRUE(child.WaitForOutput("to stop.", kStartBoundMs)) << child.output;
  auto login = [](const std::string& user, const std::string& pass) {
    const std::string basic = Base64Encode(user + ":" + pass);
    return "POST /test_connection HTTP/1.0\r\nHost: localhost\r\nAuthorization: Basic " + basic +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nx=1";
  };
  RawClient plain(child.PrintedPort("http", "(plain)"));
  ASSERT_TRUE(plain.Send(login("admin", password)));
  std::string plainReply = plain.ReadAll();
  EXPECT_NE(std::string::npos, plainReply.find("<velmo30><result>OK</result></velmo30>")) << plainReply;
  EXPECT_NE(std::string::npos, TlsExchange(child.PrintedPort("https", "(TLS)"), login("admin", password))
                                   .find("<velmo30><result>OK</result></velmo30>"));
  RawClient wrong(child.PrintedPort("http", "(plain)"));
  ASSERT_TRUE(wrong.Send(login("admin", password + "x")));
  EXPECT_EQ(std::string::npos, wrong.ReadAll().find("<velmo30><result>OK</result></velmo30>"));
  EXPECT_EQ(0, child.StopWith(SIGINT, kStopBoundMs));
}

}  // namespace
