// A document missing from a job's spool for a moment (a reloading scheduler removed it, the job's
// door puts it back) is not gone; one an administrator removed is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "Grisholt/ReleasedJobStore.h"
#include "platform/spooler/CupsSpooler.h"
#include "platform/tests/helper/CupsTestServer.h"

namespace {

using namespace std::chrono_literals;

TEST(DocumentsGoneCupsTest, ADocumentPutBackAMomentLaterIsNotGone) {
  CupsTestServer cups;
  if (!cups.missing().empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << cups.missing();
    GTEST_SKIP() << cups.missing();
  }
  if (getuid() != 0) GTEST_SKIP() << "needs root to reach the scheduler's spool";
  CupsTestQueue queue(cups, true);
  ASSERT_TRUE(queue.ok());
  CupsSpooler spooler(cups.Options());
  const uint32_t id = queue.SubmitAs("", std::vector<std::string>{"first document\n", "second document\n"}, {"-o", "raw"});
  ASSERT_NE(0u, id);
  char name[32];
  std::snprintf(name, sizeof name, "/d%05u-%03d", id, 2);
  const std::string second = cups.Options().spoolDirectory + name;
  const std::string aside = second + ".aside";
  ASSERT_EQ(0u, DocumentsGone(spooler, queue.wideName(), id, 2));

  // Removed, and back half a second later as the door puts it back.
  ASSERT_EQ(0, rename(second.c_str(), aside.c_str()));
  std::thread door([&] {
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(0, rename(aside.c_str(), second.c_str()));
  });
  EXPECT_EQ(0u, DocumentsGone(spooler, queue.wideName(), id, 2));
  door.join();

  // Removed for good.
  ASSERT_EQ(0, unlink(second.c_str()));
  EXPECT_EQ(1u, DocumentsGone(spooler, queue.wideName(), id, 2));
}

}  // namespace
