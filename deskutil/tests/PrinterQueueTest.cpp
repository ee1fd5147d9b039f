#include "deskutil/PrinterQueueSource.h"

#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

class FakeQueues : public PrinterQueueSource {
 public:
  std::map<std::u16string, int> counts;
  std::vector<std::u16string> asked;
  bool QueuedJobCount(const std::u16string& printer, int& count) override {
    asked.push_back(printer);
    auto it = counts.find(printer);
    if (it == counts.end()) return false;
    count = it->second;
    return true;
  }
};

}  // namespace

TEST(PrinterQueueTest, BusyUnlessTheQueueIsKnownToBeEmpty) {
  FakeQueues queues;
  queues.counts[u"Empty"] = 0;
  queues.counts[u"Busy"] = 3;
  ScopedPrinterQueueSource installed(queues);
  struct Case {
    const char16_t* printer;
    bool hasJobs;
  } cases[] = {
      {u"Empty", false},
      {u"Busy", true},
      {u"Unknown", true},  // cannot be asked
      {u"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PrinterHasJobs(c.printer), c.hasJobs) << testing::PrintToString(std::u16string(c.printer));
  EXPECT_EQ(queues.asked, (std::vector<std::u16string>{u"Empty", u"Busy", u"Unknown"}));
}

// The print server's back end with no print server at the other end, and with names that no
// CUPS queue can have: both cannot be asked.
TEST(PrinterQueueTest, CupsWithoutAServerCannotBeAsked) {
  TestFolder folder;
  CupsPrinterQueueSource cups(folder / "no-cupsd.sock");
  for (const char16_t* name : {u"Office", u"../admin", u"a b", u"\\\\srv\\Office", u"x#y", u""}) {
    int count = -5;
    EXPECT_FALSE(cups.QueuedJobCount(name, count)) << testing::PrintToString(std::u16string(name));
    EXPECT_EQ(count, -5);
  }
  ScopedPrinterQueueSource installed(cups);
  EXPECT_TRUE(PrinterHasJobs(u"Office"));
}
