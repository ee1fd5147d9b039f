#include "dataaccess/RunProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "dataaccess/tests/ScratchDir.h"

namespace {

const char kChildFlag[] = "--run-process-child";

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void WriteFile(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) _exit(120);
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) _exit(121);
  close(fd);
}

// What the child saw: its arguments, its open files and whether it leads a session of its own,
// each ended by a zero.
std::string ChildReport(const std::vector<std::string>& args) {
  std::string report;
  for (const auto& a : args) report += a + '\0';
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
      fds += std::string(fds.empty() ? "" : ",") + e->d_name;
    }
    closedir(d);
  }
  report += "fds=" + fds + '\0';
  report += std::string("session=") + (getsid(0) == getpid() ? "own" : "shared") + '\0';
  return report;
}

// Started as the child of a launch test, this program does the child's part before any test
// runs, and ends:
//   echo <exit code> <report file> <args...>   writes ChildReport of the args, ends with the code
//   wait <go fifo> <done fifo>                  waits for the go signal, then answers on done
//   kill                                        ends by a signal
const bool kIsChild = [] {
  std::vector<std::string> args = OwnArguments();
  if (args.size() < 3 || args[1] != kChildFlag) return false;
  const std::string& mode = args[2];
  if (mode == "echo" && args.size() >= 5) {
    WriteFile(args[4], ChildReport(std::vector<std::string>(args.begin() + 5, args.end())));
    _exit(atoi(args[3].c_str()));
  }
  if (mode == "wait" && args.size() == 5) {
    int go = open(args[3].c_str(), O_RDONLY);
    char c;
    if (go < 0 || read(go, &c, 1) != 1) _exit(122);
    int done = open(args[4].c_str(), O_WRONLY);
    if (done < 0 || write(done, "done", 4) != 4) _exit(123);
    _exit(0);
  }
  if (mode == "kill") raise(SIGKILL);
  _exit(125);
}();

std::u16string Self() { return Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe").string()); }

std::vector<std::string> ReadReport(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> items;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    items.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

TEST(RunProcessTest, ArgumentsArriveUnchangedAndNoShellRuns) {
  ScratchDir dir;
  std::string report = dir.file("report");
  std::string pwned = dir.file("pwned");
  std::vector<std::u16string> passed = {
      u"two words", u"say \"hi\"", u"it's", u"back\\slash\\", u"", u"$(touch " + Utf8ToWide(pwned) + u")",
      u"; touch " + Utf8ToWide(pwned), u"*", u"|&<>", u"\u00FCml\u00E4ut \u20AC \u4E2D"};
  std::vector<std::u16string> argv = {u"renamed", Utf8ToWide(kChildFlag), u"echo", u"3", Utf8ToWide(report)};
  argv.insert(argv.end(), passed.begin(), passed.end());

  // A file left open without close-on-exec must not reach the child.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  EXPECT_EQ(RunProcessAndWait(Self(), argv, true), 3);
  close(leaked);

  std::vector<std::string> seen = ReadReport(report);
  ASSERT_EQ(seen.size(), passed.size() + 2);
  for (size_t i = 0; i < passed.size(); ++i) EXPECT_EQ(seen[i], WideToUtf8(passed[i])) << i;
  EXPECT_EQ(seen[passed.size()], "fds=0,1,2");
  EXPECT_EQ(seen[passed.size() + 1], "session=own");
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(RunProcessTest, CommandLineFormSplitsAsTheSystemDid) {
  ScratchDir dir;
  std::string report = dir.file("report");
  std::u16string line = u"\"" + Self() + u"\" " + Utf8ToWide(kChildFlag) + u" echo 0 \"" + Utf8ToWide(report) +
                        u"\" \"two words\" say\\\"hi\\\" \"a\"\"b\" back\\slash $HOME";
  const std::vector<std::string> expected = {"two words", "say\"hi\"", "a\"b", "back\\slash", "$HOME"};

  EXPECT_EQ(RunProcessAndWait(nullptr, line.c_str(), true), 0);  // the program is the first argument
  std::vector<std::string> seen = ReadReport(report);
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected);

  std::filesystem::remove(report);
  std::u16string self = Self();
  std::u16string other = u"shown-name " + Utf8ToWide(kChildFlag) + u" echo 4 " + Utf8ToWide(report);
  EXPECT_EQ(RunProcessAndWait(self.c_str(), other.c_str(), true), 4);  // the application path runs
  EXPECT_TRUE(std::filesystem::exists(report));
}

TEST(RunProcessTest, ExitCodesAndFailures) {
  ScratchDir dir;
  std::u16string report = dir.wfile("report");
  std::vector<std::u16string> three = {Self(), Utf8ToWide(kChildFlag), u"echo", u"3", report};
  EXPECT_EQ(RunProcessAndWait(Self(), three, true), 3);
  // Not waited for: its report goes nowhere, so it cannot race the removal of the folder.
  EXPECT_EQ(RunProcessAndWait(Self(), {Self(), Utf8ToWide(kChildFlag), u"echo", u"3", u"/dev/null"}, false), 0);
  EXPECT_EQ(RunProcessAndWait(u"true", {}, true), 0);  // found in PATH
  EXPECT_EQ(RunProcessAndWait(u"false", {}, true), 1);
  EXPECT_EQ(RunProcessAndWait(Self(), {Self(), Utf8ToWide(kChildFlag), u"kill"}, true), -1);  // no exit code

  std::u16string missing = dir.wfile("no-such-program");
  EXPECT_EQ(RunProcessAndWait(missing, {}, true), -1);
  EXPECT_EQ(RunProcessAndWait(missing, {}, false), -1);
  EXPECT_EQ(RunProcessAndWait(missing.c_str(), nullptr, true), -1);
  EXPECT_EQ(RunProcessAndWait(nullptr, nullptr, true), -1);
  std::ofstream(dir.file("not-executable")) << "data";
  EXPECT_EQ(RunProcessAndWait(dir.wfile("not-executable"), {}, true), -1);
  EXPECT_EQ(RunProcessAndWait(Self(), {u"x", std::u16string(u"bad \xD800")}, true), -1);  // cannot be passed
}

TEST(RunProcessTest, WithoutWaitReturnsWhileTheChildRuns) {
  ScratchDir dir;
  std::string go = dir.file("go"), done = dir.file("done");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
  // The child blocks until the go signal, so the call can only have come back without it.
  ASSERT_EQ(RunProcessAndWait(Self(), {Self(), Utf8ToWide(kChildFlag), u"wait", Utf8ToWide(go), Utf8ToWide(done)},
                              false),
            0);
  int goFd = open(go.c_str(), O_WRONLY);
  ASSERT_GE(goFd, 0);
  ASSERT_EQ(write(goFd, "g", 1), 1);
  close(goFd);
  int doneFd = open(done.c_str(), O_RDONLY);
  ASSERT_GE(doneFd, 0);
  char answer[8] = {};
  EXPECT_EQ(read(doneFd, answer, sizeof answer), 4);
  close(doneFd);
  EXPECT_STREQ(answer, "done");
}

TEST(SplitCommandLineTest, FollowsTheRuntimesRules) {
  struct {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"  prog   x\t ", {u"prog", u"x"}},
      {u"\"C:\\Program Files\\Velmora\\setup.exe\" /S", {u"C:\\Program Files\\Velmora\\setup.exe", u"/S"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p \"a\\\\\\\\\" b", {u"p", u"a\\\\", u"b"}},
      {u"p a\\b\\", {u"p", u"a\\b\\"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
      {u"p ab\"c d\"e", {u"p", u"abc de"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << WideToUtf8(c.line);
}

}  // namespace
