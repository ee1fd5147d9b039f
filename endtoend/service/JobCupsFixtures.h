// The fixtures of the job road's service tests on the test scheduler: a watched queue with the
// connector's policy, the real server, real local users (JobIntegrityCupsTest), and a queue with a
// PostScript PPD whose jobs Debian's filters lay out and the converter counts (JobFiltersCupsTest).
#pragma once

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Grisholt/JobInfo.h"
#include "Grisholt/PrinterWatchThread1.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/tests/ConnectorTestSupport.h"
#include "Quorreth/ConverterService.h"
#include "Quorreth/GhostscriptSteps.h"
#include "Quorreth/InterpreterRunner.h"
#include "common/Registry.h"
#include "endtoend/RealServer.h"
#include "platform/service/ScriptedServiceManager.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/CupsTestServer.h"
#include "platform/text/CharsetConvert.h"

// In a namespace of their own: the tests name them with using-declarations, so that these win
// over the testsupport helpers of the same name.
namespace jobcups {

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline std::string Bytes(size_t size, int seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + i / 509 + seed) & 0xFF);
  return data;
}

// The interpreters the converter of the test runs: Ghostscript processes whose arguments name
// a file of the converter's folder.
inline int InterpretersOf(const std::string& converter) {
  int found = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    if (!std::getline(in, line, '\0')) continue;
    const std::string program = line.substr(line.rfind('/') + 1);
    if (program != "gs") continue;
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    found += args.find(converter + "/") != std::string::npos;
  }
  return found;
}

// A PDF of that many pages, each drawing the same few words, written directly: a size no
// interpreter makes quickly.
inline std::string ManyPagePdf(const std::string& path, int pages) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const std::string content = "BT /F1 24 Tf 72 720 Td (A page of many) Tj ET";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int page = 0; page < pages; ++page) kids += std::to_string(5 + page) + " 0 R ";
  object("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (int page = 0; page < pages; ++page)
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t at : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
  chmod(path.c_str(), 0644);
  return path;
}

// A local account made for one test and removed with it.
class LocalUser {
 public:
  // tag: another user beside the first in one test.
  explicit LocalUser(const std::string& tag = "") {
    name_ = "velmt" + tag + std::to_string(getpid() % 100000);
    ok_ = Retried({"useradd", "-M", "-s", "/usr/sbin/nologin", name_});
  }
  ~LocalUser() {
    if (ok_) Retried({"userdel", name_});
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  // Tests running at once add and remove users together: the one that finds the account files
  // locked by another tries again.
  static bool Retried(const std::vector<std::string>& command) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (CupsTestServer::Run(command) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::string name_;
  bool ok_ = false;
};

class JobIntegrityCupsTest : public ::testing::Test {
 protected:
  JobIntegrityCupsTest() = default;
  // servicesDir: where the details of the scheduler to use are (a scheduler of the test's own).
  explicit JobIntegrityCupsTest(const std::string& servicesDir) : cups_(servicesDir) {}

  void SetUp() override {
    if (!cups_.missing().empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << cups_.missing();
      GTEST_SKIP() << cups_.missing();
    }
    ASSERT_TRUE(queue_.ok());
    logs_ = env_ / "logs";
    std::filesystem::create_directories(logs_);
    ASSERT_EQ(1, RegSetString(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", Utf8ToWide(logs_)));
    spooler_ = std::make_unique<CupsSpooler>(cups_.Options());
    scoped_ = std::make_unique<ScopedSpooler>(*spooler_);
    Prepare(watcher_);
  }
  void StartServer(int32_t prsMode = 0) {
    server_ = std::make_unique<RealServer>(env_ / "", logs_, prsMode);
    ASSERT_EQ("", server_->Why());
    server_->AddPrinter(queue_.wideName());
  }
  void TearDown() override {
    watcher_.StopWatch();
    server_.reset();
    scoped_.reset();
  }
  static void Prepare(CPrinterWatchThread1& watcher) {
    watcher.JobRoutine = CJobInfo::RoadRoutine();
    watcher.RecalcEnable = 0;
  }
  uint32_t AddUser(const std::string& name, int32_t account) {
    return server_->AddUser(QualifyUserName(Utf8ToWide(name)), account);
  }
  int64_t Account(uint32_t quota) {
    return server_->Scalar(u"SELECT Account FROM Quotas WHERE ID = " + Utf8ToWide(std::to_string(quota)));
  }
  int64_t Entries() { return server_->Scalar(u"SELECT COUNT(*) FROM Entries"); }
  // The name CUPS's tools give the job.
  std::string JobName(uint32_t id) const { return queue_.name() + "-" + std::to_string(id); }
  int AsUser(const std::string& user, std::vector<std::string> args) {
    args.insert(args.begin(), {"runuser", "-u", user, "--"});
    args.insert(args.begin() + 5, {"-h", cups_.socket()});
    return CupsTestServer::Run(args);
  }
  // The connector's print-log lines of the document, how many of them say it printed, and the
  // last of them.
  int PrintLogLines(const std::string& document, int* printed = nullptr, std::string* last = nullptr) {
    int lines = 0, ok = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(logs_)) {
      const std::string name = file.path().filename().string();
      if (name.size() != 14 || name.find("_events") != std::string::npos || !name.ends_with(".log")) continue;
      std::ifstream in(file.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::erase(text, '\0');
      std::istringstream rows(text);
      for (std::string row; std::getline(rows, row);) {
        if (row.find("\t" + document + "\t") == std::string::npos) continue;
        ++lines;
        if (last) *last = row;
        ok += row.find("\tok\t") != std::string::npos || row.ends_with("\tok") || row.ends_with("\tok\r");
      }
    }
    if (printed) *printed = ok;
    return lines;
  }
  int JobState(uint32_t id) {
    std::unique_ptr<SpoolerPrinter> printer;
    JOB_INFO_2W job;
    if (spooler_->OpenPrinter(queue_.wideName(), printer) != 0) return -1;
    if (printer->GetJob(id, job, nullptr) != 0) return 0;
    return static_cast<int>(job.Status);
  }

  CupsTestServer cups_;
  CupsTestQueue queue_{cups_, true, "velmora"};
  ConnectorEnvironment env_;
  std::string logs_;
  std::unique_ptr<CupsSpooler> spooler_;
  std::unique_ptr<ScopedSpooler> scoped_;
  std::unique_ptr<RealServer> server_;
  CPrinterWatchThread1 watcher_;
};

// The road as a print server runs it: a queue with a PostScript PPD, so Debian's filters turn
// each document into what the device gets, and the converter counting the documents the jobs
// are priced by.
class JobFiltersCupsTest : public JobIntegrityCupsTest {
 protected:
  JobFiltersCupsTest() = default;
  explicit JobFiltersCupsTest(const std::string& servicesDir) : JobIntegrityCupsTest(servicesDir) {}

  void SetUp() override {
    JobIntegrityCupsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(ppd_.ok());
    services_.AddService("Quorreth", {{0, ServiceStatus{4, 0, 0}}});
    SetConverterServiceManager(&services_);
    CurrentConverterPolling() = ConverterPolling{std::chrono::milliseconds(50), 1200, 1200, 1200};
    std::filesystem::create_directories(converter_);
    RegistryCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane");
    RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Brannoch\\Quorvane", u"SetupDirectory", Utf8ToWide(converter_));
    ASSERT_TRUE(service_.Start());
    watcher_.RecalcEnable = 1;
  }
  void TearDown() override {
    JobIntegrityCupsTest::TearDown();
    // What the connector said and logged, for a failure's reader.
    if (HasFailure())
      for (const auto& file : std::filesystem::directory_iterator(logs_))
        if (file.path().filename().string().ends_with(".log")) {
          std::ifstream in(file.path(), std::ios::binary);
          std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          std::erase(text, '\0');
          std::printf("== %s\n%s\n", file.path().c_str(), text.c_str());
        }
    service_.Stop();
    SetConverterServiceManager(nullptr);
    CurrentConverterPolling() = ConverterPolling{};
  }
  std::u16string PpdQueue() const { return ppd_.wideName(); }

  // A PDF of that many pages of black text (on that paper, "a4", "a3"...; else Ghostscript's
  // default), readable by every user.
  std::string Pdf(int pages, const std::string& paper = "") {
    const std::string base = ppd_.folder() + "/doc-" + std::to_string(pages) + "-" + std::to_string(++files_);
    std::ofstream ps(base + ".ps");
    ps << "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (int page = 1; page <= pages; ++page) ps << "72 720 moveto (Page " << page << ") show showpage\n";
    ps.close();
    std::vector<std::string> gs = {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite"};
    if (!paper.empty()) gs.insert(gs.end(), {"-sPAPERSIZE=" + paper, "-dFIXEDMEDIA"});
    gs.insert(gs.end(), {"-sOutputFile=" + base + ".pdf", base + ".ps"});
    EXPECT_EQ(0, CupsTestServer::Run(gs));
    chmod((base + ".pdf").c_str(), 0644);
    return base + ".pdf";
  }
  // lp of the files to the PPD queue (or that queue) as that user; the job's id, 0 when lp failed.
  uint32_t Lp(const std::string& user, std::vector<std::string> args, const CupsTestQueue* queue = nullptr) {
    const std::string& name = (queue ? *queue : ppd_).name();
    args.insert(args.begin(), {"runuser", "-u", user, "--", "lp", "-h", cups_.socket(), "-d", name});
    std::string out;
    CupsTestServer::Run(args, &out);
    const std::string marker = "request id is " + name + "-";
    const size_t at = out.find(marker);
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(out.c_str() + at + marker.size(), nullptr, 10));
  }
  // The pages the device of the PPD queue (or of that queue) got for the job (its PostScript's
  // page comments), once it got them.
  int PrintedPages(uint32_t id, std::chrono::seconds wait = std::chrono::seconds(90),
                   const CupsTestQueue* queue = nullptr) {
    const std::string path = (queue ? *queue : ppd_).folder() + "/job-" + std::to_string(id) + ".prn";
    if (!WaitUntil([&] { return std::filesystem::exists(path); }, wait)) return -1;
    std::ifstream in(path);
    int pages = 0;
    for (std::string line; std::getline(in, line);) pages += line.rfind("%%Page:", 0) == 0;
    return pages;
  }
  // A text file of that many numbered lines, readable by every user.
  std::string Text(int lines) {
    const std::string path = ppd_.folder() + "/notes-" + std::to_string(lines) + "-" + std::to_string(++files_) + ".txt";
    std::ofstream out(path);
    for (int line = 1; line <= lines; ++line) out << "line " << line << " of the notes\n";
    out.close();
    chmod(path.c_str(), 0644);
    return path;
  }
  // A small JPEG photo: red and blue.
  std::string Jpeg() {
    const std::string path = ppd_.folder() + "/photo-" + std::to_string(++files_) + ".jpg";
    EXPECT_EQ(0, CupsTestServer::Run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=jpeg", "-g120x90",
                                      "-r72", "-sOutputFile=" + path, "-c",
                                      "1 0 0 setrgbcolor 0 0 60 90 rectfill 0 0 1 setrgbcolor 60 0 60 90 rectfill "
                                      "showpage"}));
    chmod(path.c_str(), 0644);
    return path;
  }
  // A PostScript file of that many pages, with its page comments (the device's count reads them).
  std::string PostScript(int pages) {
    const std::string path = ppd_.folder() + "/pages-" + std::to_string(pages) + "-" + std::to_string(++files_) + ".ps";
    std::ofstream out(path);
    out << "%!PS-Adobe-3.0\n%%Pages: " << pages << "\n%%EndComments\n";
    for (int page = 1; page <= pages; ++page)
      out << "%%Page: " << page << " " << page << "\n/Helvetica findfont 24 scalefont setfont 72 720 moveto (Page "
          << page << ") show showpage\n";
    out << "%%EOF\n";
    out.close();
    chmod(path.c_str(), 0644);
    return path;
  }
  // The connector's event log as plain text.
  std::string Events() {
    std::string all;
    for (const auto& file : std::filesystem::directory_iterator(logs_))
      if (file.path().filename().string().find("_events") != std::string::npos) {
        std::ifstream in(file.path(), std::ios::binary);
        all += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
    std::erase(all, '\0');
    return all;
  }
  // What lpstat -l tells of the job on that queue ("Status: ..." and the like).
  std::string LongStatus(const CupsTestQueue& queue, uint32_t id) {
    std::string out;
    cups_.Tool("lpstat", {"-l", "-o", queue.name()}, &out);
    const std::string head = queue.name() + "-" + std::to_string(id) + " ";
    size_t at = out.find(head);
    if (at == std::string::npos) return {};
    std::string lines;
    for (at = out.find('\n', at); at != std::string::npos && at + 1 < out.size() && out[at + 1] == '\t';) {
      const size_t end = out.find('\n', at + 1);
      lines += out.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 1);
      at = end;
    }
    return lines;
  }

  int64_t Field(const std::string& column, const std::string& document) {
    return server_->Scalar(Utf8ToWide("SELECT " + column + " FROM Entries WHERE Document = '" + document + "'"));
  }

  CupsTestQueue ppd_{cups_, false, "velmora", "drv:///sample.drv/generic.ppd"};
  int files_ = 0;
  ScriptedServiceManager services_;
  std::string converter_ = env_ / "Quorreth";
  CInterpreterRunner runner_;
  CGhostscriptSteps steps_{InterpreterPaths::Load(converter_)};
  CConverterService service_{converter_, steps_, runner_};
};

}  // namespace jobcups
