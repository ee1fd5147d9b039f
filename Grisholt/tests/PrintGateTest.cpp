// The print gate: the released state kept per job, the gate's answer to the backend, and the
// wrapper backend itself run as CUPS runs it, against a gate of the test.
#include "Grisholt/PrintGate.h"
#include "Grisholt/JobOutcome.h"

#include "platform/pipe/MessagePipe.h"
#include "platform/spooler/MemorySpooler.h"
#include "platform/spooler/PrintGateUri.h"
#include "platform/tests/helper/TestFolders.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace {

const std::string kUuid = "urn:uuid:5fd6f336-db71-3c3d-6510-d48cd1a838a1";

const std::string kRanged = "number-up=1\npage-ranges=1-1\n";

PricedAttributes OneCopy() {
  PricedAttributes p;
  p.documents = 1;
  p.options = kRanged;
  p.size = 4096;
  p.devFields = 1;
  p.copies = 1;
  p.paper = 9;
  return p;
}

ReleasedJob Released() {
  ReleasedJob job;
  job.queue = "office";
  job.jobId = 7;
  job.uuid = kUuid;
  job.guid = "5FD6F336-DB71-3C3D-6510-D48CD1A838A1";
  job.entryId = 41;
  job.priced = OneCopy();
  return job;
}

std::string Request(const std::string& id = "7", const std::string& uuid = kUuid, const std::string& queue = "office") {
  return "job-id=" + id + "\njob-uuid=" + uuid + "\nprinter=" + queue + "\n";
}

// The kept state outlives the object that wrote it (a restarted connector reads it), and ends
// with the job.
TEST(ReleasedJobStoreTest, KeepsEachReleasedJobOnDiskUntilItsQueueNoLongerListsIt) {
  TestFolder folder;
  ASSERT_EQ(0, ReleasedJobStore(folder / "released").Record(Released()));
  ReleasedJob other = Released();
  other.uuid = "urn:uuid:00000000-0000-0000-0000-000000000008";
  other.jobId = 8;
  other.queue = "lab";
  ASSERT_EQ(0, ReleasedJobStore(folder / "released").Record(other));
  EXPECT_EQ(EINVAL, ReleasedJobStore(folder / "released").Record(ReleasedJob{}));

  const ReleasedJobStore restarted(folder / "released");
  ReleasedJob found;
  ASSERT_TRUE(restarted.Find("urn:uuid:5FD6F336-DB71-3C3D-6510-D48CD1A838A1", found));
  EXPECT_EQ("office", found.queue);
  EXPECT_EQ(7u, found.jobId);
  EXPECT_EQ("5FD6F336-DB71-3C3D-6510-D48CD1A838A1", found.guid);
  EXPECT_EQ(41, found.entryId);
  EXPECT_TRUE(found.priced == OneCopy());
  EXPECT_FALSE(restarted.Find("urn:uuid:../../etc/passwd", found));

  ReleasedJobStore store(folder / "released");
  JobOutcome outcome(store);
  outcome.ForgetLeft("office", {7, 9});
  EXPECT_TRUE(store.Find(kUuid, found));
  outcome.ForgetLeft("office", {9});
  EXPECT_FALSE(store.Find(kUuid, found));
  EXPECT_TRUE(store.Find(other.uuid, found));  // another queue's job

  // A file that lost a field is no leave to print.
  std::ofstream(folder / "released/00000000-0000-0000-0000-000000000008.job") << "queue=lab\njob=8\n";
  EXPECT_FALSE(store.Find(other.uuid, found));
  // One of an earlier version (a revision, no charge named) still is.
  std::ofstream(folder / "released/00000000-0000-0000-0000-000000000008.job")
      << "queue=lab\njob=8\nuuid=" << other.uuid << "\nrevision=1\npriced=2 4096 1 1 9 0 0 0 0\n";
  ASSERT_TRUE(store.Find(other.uuid, found));
  EXPECT_EQ(0, found.entryId);
}

// A job the gate let through stays known as passed, with its release record, across a restart of
// the connector (a store read afresh), so that a job its scheduler runs again is not logged a
// second time; the pass is no leave to print again, and it goes once its queue no longer lists
// the job. A job passed twice (released anew between) counts both.
TEST(ReleasedJobStoreTest, APassIsKeptAcrossARestartWhileItsQueueListsTheJob) {
  TestFolder folder;
  ReleasedJob job = Released();
  job.logLine = u"line";
  job.logReason = u"reason";
  ASSERT_EQ(0, ReleasedJobStore(folder / "released").Record(job));
  JobOutcome(ReleasedJobStore(folder / "released")).Passed(kUuid);

  const ReleasedJobStore restarted(folder / "released");
  EXPECT_EQ(1u, restarted.Passes(kUuid));
  EXPECT_EQ(1u, restarted.Passes("urn:uuid:5FD6F336-DB71-3C3D-6510-D48CD1A838A1"));
  ReleasedJob found;
  EXPECT_FALSE(restarted.Find(kUuid, found));
  EXPECT_EQ("hold", PrintGateAnswer(restarted, "job-id=7\njob-uuid=" + kUuid + "\nprinter=office\n",
                                    [](const std::string&, uint32_t, std::string& uuid, PricedAttributes& priced, uint32_t&) {
                                      uuid = kUuid;
                                      priced = OneCopy();
                                      return true;
                                    }));
  ASSERT_EQ(0, ReleasedJobStore(folder / "released").Record(Released()));
  JobOutcome(ReleasedJobStore(folder / "released")).Passed(kUuid);
  EXPECT_EQ(2u, restarted.Passes(kUuid));

  JobOutcome(ReleasedJobStore(folder / "released")).ForgetLeft("lab", {});
  EXPECT_EQ(2u, restarted.Passes(kUuid));  // another queue's
  // Gone, as not printed by what CUPS says now: a pass is no release, nothing is given back.
  EXPECT_EQ(0, JobOutcome(ReleasedJobStore(folder / "released")).SettleLeft("office", {}, [](uint32_t) {
    return SpoolerJobEnd::kNotPrinted;
  }));
  EXPECT_TRUE(restarted.PendingGiveBacks().empty());
  EXPECT_EQ(0u, restarted.Passes(kUuid));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "released"));
}

// A job let through that got to its device empty bought no print: its door's word gives its charge
// back, once, and its pass stays. A word before the pass (the word "print" on its way) is to be
// told again; one of another queue or job gives back nothing.
TEST(ReleasedJobStoreTest, APassWhoseDeviceGotNothingGivesItsChargeBackOnce) {
  TestFolder folder;
  ReleasedJobStore store(folder / "released");
  ASSERT_EQ(0, store.Record(Released()));
  EXPECT_EQ(-1, store.GiveBackPassed(kUuid, "office", 7));  // released, not through the gate
  EXPECT_EQ(0, store.GiveBackPassed(kUuid, "lab", 7));
  JobOutcome(ReleasedJobStore(folder / "released")).Passed(kUuid);
  EXPECT_EQ(0, store.GiveBackPassed(kUuid, "lab", 7));
  EXPECT_EQ(0, store.GiveBackPassed(kUuid, "office", 8));
  EXPECT_TRUE(store.PendingGiveBacks().empty());
  EXPECT_EQ(41, store.GiveBackPassed(kUuid, "office", 7));
  EXPECT_EQ(0, store.GiveBackPassed(kUuid, "office", 7));
  const std::vector<PendingGiveBack> pending = store.PendingGiveBacks();
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ(41, pending[0].entryId);
  EXPECT_EQ(Released().guid, pending[0].guid);
  EXPECT_EQ(1u, store.Passes(kUuid));
}

// A job its scheduler ran again after it passed (restarted while the device had it) is released
// again under the charge the server answers from its log: that charge is its pass's, and the job
// leaving its queue without passing again (CUPS ended it, its document gone) gives nothing back.
// Released again under another charge (its pass's was given back), that one is given back.
TEST(ReleasedJobStoreTest, AJobReleasedAgainAfterItPassedKeepsThePassesCharge) {
  struct Case {
    const char* name;
    int32_t againEntry;
    size_t givenBack;
  } cases[] = {{"answered from the log", 41, 0}, {"a charge of its own", 44, 1}};
  for (const Case& c : cases) {
    TestFolder folder;
    ReleasedJobStore store(folder / "released");
    ASSERT_EQ(0, store.Record(Released())) << c.name;
    JobOutcome(store).Passed(kUuid);
    ReleasedJob again = Released();
    again.entryId = c.againEntry;
    ASSERT_EQ(0, store.Record(again)) << c.name;
    EXPECT_EQ(static_cast<int>(c.givenBack), JobOutcome(store).SettleLeft("office", {}, [](uint32_t) {
      return SpoolerJobEnd::kNotPrinted;
    })) << c.name;
    const std::vector<PendingGiveBack> pending = store.PendingGiveBacks();
    ASSERT_EQ(c.givenBack, pending.size()) << c.name;
    if (!pending.empty()) EXPECT_EQ(c.againEntry, pending[0].entryId) << c.name;
  }
}

// A released job gone from its queue without the gate's "print" did not print: its file becomes
// a give-back of the entry it was charged under, kept until the server has it. One without a
// charge, one the spooler shows printed all the same and one of another queue are not given back;
// one the spooler cannot tell of now waits for the next look.
TEST(ReleasedJobStoreTest, AReleasedJobGoneUnprintedBecomesAGiveBackUntilTheServerHasIt) {
  TestFolder folder;
  ReleasedJobStore store(folder / "released");
  ReleasedJob uncharged = Released();
  uncharged.uuid = "urn:uuid:00000000-0000-0000-0000-000000000009";
  uncharged.jobId = 9;
  uncharged.entryId = 0;
  ReleasedJob printed = Released();
  printed.uuid = "urn:uuid:00000000-0000-0000-0000-00000000000a";
  printed.guid = "00000000-0000-0000-0000-00000000000A";
  printed.jobId = 10;
  printed.entryId = 43;
  ReleasedJob elsewhere = Released();
  elsewhere.uuid = "urn:uuid:00000000-0000-0000-0000-000000000008";
  elsewhere.guid = "00000000-0000-0000-0000-000000000008";
  elsewhere.queue = "lab";
  elsewhere.jobId = 8;
  elsewhere.entryId = 42;
  for (const ReleasedJob& job : {Released(), uncharged, printed, elsewhere}) ASSERT_EQ(0, store.Record(job));

  int asked = 0;
  JobOutcome outcome(store);
  EXPECT_EQ(0, outcome.SettleLeft("office", {10}, [&](uint32_t) { return ++asked, SpoolerJobEnd::kUnknown; }));
  EXPECT_EQ(1, asked);  // the uncharged one is not asked about
  ReleasedJob found;
  EXPECT_TRUE(store.Find(kUuid, found));
  EXPECT_FALSE(store.Find(uncharged.uuid, found));
  EXPECT_TRUE(store.PendingGiveBacks().empty());

  EXPECT_EQ(1, outcome.SettleLeft("office", {}, [](uint32_t id) {
    return id == 10 ? SpoolerJobEnd::kPrinted : SpoolerJobEnd::kNotPrinted;
  }));
  EXPECT_FALSE(store.Find(kUuid, found));
  EXPECT_FALSE(store.Find(printed.uuid, found));
  EXPECT_TRUE(store.Find(elsewhere.uuid, found));
  std::vector<PendingGiveBack> pending = ReleasedJobStore(folder / "released").PendingGiveBacks();
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ("5FD6F336-DB71-3C3D-6510-D48CD1A838A1", pending[0].guid);
  EXPECT_EQ(41, pending[0].entryId);
  EXPECT_EQ("office", pending[0].queue);
  EXPECT_EQ(7u, pending[0].jobId);

  // Given back by the job itself (moved, changed, gone at its release); each job's own listed.
  EXPECT_TRUE(outcome.VoidRelease(elsewhere.uuid));
  EXPECT_FALSE(outcome.VoidRelease(elsewhere.uuid));
  EXPECT_EQ(2u, store.PendingGiveBacks().size());
  pending = store.PendingGiveBacks(elsewhere.guid);
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ(42, pending[0].entryId);
  EXPECT_EQ(EINVAL, store.AddGiveBack({"../../etc/passwd", 5, "lab", 8}));
  EXPECT_EQ(EINVAL, store.AddGiveBack({elsewhere.guid, 0, "lab", 8}));
  store.GiveBackDone(pending[0]);
  pending = store.PendingGiveBacks();
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ(41, pending[0].entryId);
}

// Only a released job, still listed as it was priced, under its id, uuid and queue, may print.
TEST(PrintGateAnswerTest, PrintsOnlyAReleasedJobAsItWasPriced) {
  TestFolder folder;
  ReleasedJobStore store(folder / "released");
  ASSERT_EQ(0, store.Record(Released()));
  struct Case {
    const char* name;
    std::string request;
    bool listed;
    std::string listedUuid;
    int16_t copies;
    const char* answer;
    std::string options = kRanged;
    uint32_t documents = 1;
  } cases[] = {
      {"released, unchanged", Request(), true, kUuid, 1, "print"},
      {"copies changed since", Request(), true, kUuid, 7, "hold"},
      {"page ranges changed since", Request(), true, kUuid, 1, "hold", "number-up=1\npage-ranges=1-100\n"},
      {"number-up changed since", Request(), true, kUuid, 1, "hold", "number-up=2\npage-ranges=1-1\n"},
      {"a document added since", Request(), true, kUuid, 1, "hold", kRanged, 2},
      {"no longer listed", Request(), false, kUuid, 1, "hold"},
      {"the id is another job now", Request(), true, "urn:uuid:00000000-0000-0000-0000-000000000009", 1, "hold"},
      {"never released", Request("7", "urn:uuid:00000000-0000-0000-0000-000000000001"), true,
       "urn:uuid:00000000-0000-0000-0000-000000000001", 1, "hold"},
      {"another queue", Request("7", kUuid, "lab"), true, kUuid, 1, "hold"},
      {"sent to the class it was released under, on a printer of it", Request("7", kUuid, "lab") + "class=office\n",
       true, kUuid, 1, "print"},
      {"sent to another class", Request() + "class=floor2\n", true, kUuid, 1, "hold"},
      {"another id", Request("8"), true, kUuid, 1, "hold"},
      {"no uuid", "job-id=7\nprinter=office\n", true, kUuid, 1, "hold"},
      {"not a number", Request("7x"), true, kUuid, 1, "hold"},
      {"not our form", "print\n", true, kUuid, 1, "hold"},
  };
  for (const Case& c : cases) {
    const std::string answer = PrintGateAnswer(store, c.request, [&](const std::string& queue, uint32_t id, std::string& uuid, PricedAttributes& priced, uint32_t&) {
      EXPECT_EQ("office", queue);
      EXPECT_EQ(7u, id);
      uuid = c.listedUuid;
      priced = OneCopy();
      priced.copies = c.copies;
      priced.options = c.options;
      priced.documents = c.documents;
      return c.listed;
    });
    EXPECT_EQ(c.answer, answer) << c.name;
  }
}

// A released job of three documents prints only while the scheduler misses as many of them as
// its count found gone (removed by hand): one lost or put back since prints other pages than it
// was charged for. A job not counted is priced by the spooler's figures, which a removal leaves.
TEST(PrintGateAnswerTest, ACountedJobPrintsOnlyWithoutTheDocumentsItsCountFoundGone) {
  struct Case {
    const char* name;
    std::optional<uint32_t> countedGone;
    uint32_t goneNow;
    const char* answer;
  } cases[] = {
      {"whole, as counted", 0, 0, "print"},
      {"a document removed since its count", 0, 1, "hold"},
      {"without the document its count found gone", 1, 1, "print"},
      {"another removed since", 1, 2, "hold"},
      {"the gone one put back", 1, 0, "hold"},
      {"not counted, a document removed", std::nullopt, 1, "print"},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    ReleasedJobStore store(folder / "released");
    ReleasedJob released = Released();
    released.priced.documents = 3;
    released.documentsGone = c.countedGone;
    ASSERT_EQ(0, store.Record(released)) << c.name;
    const std::string answer = PrintGateAnswer(
        store, Request(), [&](const std::string&, uint32_t, std::string& uuid, PricedAttributes& priced, uint32_t& gone) {
          uuid = kUuid;
          priced = released.priced;
          gone = c.goneNow;
          return true;
        });
    EXPECT_EQ(c.answer, answer) << c.name;
  }
}

TEST(PrintGateUriTest, TheOriginalUriIsRecoveredFromTheWrappedOne) {
  for (const char* original : {"usb://HP/LaserJet%20400?serial=X1", "ipp://bob:secret@host:631/printers/q?x=1",
                               "capture:/tmp/a b", "socket://10.0.0.5:9100"}) {
    const std::string wrapped = PrintGateDeviceUri(original, "/run/velmora/grisholt/pipe/VelmoraPrintGate");
    EXPECT_EQ(0u, wrapped.rfind("velmora:", 0));
    std::string back, gate;
    ASSERT_TRUE(SplitPrintGateDeviceUri(wrapped, back, gate)) << wrapped;
    EXPECT_EQ(original, back);
    EXPECT_EQ("/run/velmora/grisholt/pipe/VelmoraPrintGate", gate);
  }
  std::string o, g;
  for (const char* bad : {"usb://HP/LaserJet", "velmora:capture%3A%2Fx", "velmora:capture%3A%2Fx?pipe=relative",
                          "velmora:%ZZ?pipe=%2Fs", "velmora:velmora%3Ax%3Fpipe%3D%252Fs?pipe=%2Fs",
                          "velmora:capture%3A%2Fx%00?pipe=%2Fs", "velmora:capture:/x?pipe=%2Fs"})
    EXPECT_FALSE(SplitPrintGateDeviceUri(bad, o, g)) << bad;
  EXPECT_EQ("ipp://bob@host:631/q", DeviceUriWithoutPassword("ipp://bob:secret@host:631/q"));
  EXPECT_EQ("usb://HP/LaserJet?serial=X1", DeviceUriWithoutPassword("usb://HP/LaserJet?serial=X1"));
}

// A spooler whose jobs carry the lasting identity the gate checks.
class UuidSpooler : public MemorySpooler {
 public:
  int GetJobSettings(const std::u16string& printer, uint32_t jobId, JOB_INFO_2W& job, DEVMODEW* devMode) override {
    const int rc = MemorySpooler::GetJobSettings(printer, jobId, job, devMode);
    if (rc == 0) job.pJobUuid = std::u16string(kUuid.begin(), kUuid.end());
    return rc;
  }
};

// The gate's listener over a paused queue "office" listing job 7, in a runtime folder of its own.
class OfficeGate {
 public:
  OfficeGate() {
    setenv("VELMORA_RUN_DIR", (folder_ / "run").c_str(), 1);
    spooler.AddPrinter(u"office");
    spooler.SetPrinterPaused(u"office", true);
    spooler.SetNextJobId(7);
    listed_ = spooler.SubmitJob(u"office", {}) == 7;
    acquired_ = listed_ && PrintGate::Acquire() == 0;
  }
  ~OfficeGate() {
    PrintGate::SetQueueWake("office", nullptr);
    if (acquired_) PrintGate::Release();
    unsetenv("VELMORA_RUN_DIR");
  }
  bool ok() const { return acquired_; }

  UuidSpooler spooler;

 private:
  TestFolder folder_;
  ScopedSpooler scoped_{spooler};
  bool listed_ = false;
  bool acquired_ = false;
};

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// The gate's listener: a job not released waits at the door, its watcher is woken, and its
// release lets it through; a backend the scheduler ended is dropped; a queue nobody watches
// holds its jobs.
TEST(PrintGateListenerTest, AnUndecidedJobWaitsAtTheDoorUntilItsRelease) {
  if (getuid() != 0) GTEST_SKIP() << "the gate answers the scheduler's users only";
  OfficeGate office;
  ASSERT_TRUE(office.ok());
  UuidSpooler& spooler = office.spooler;
  std::atomic<int> woken{0};
  PrintGate::SetQueueWake("office", [&] { ++woken; });
  auto ask = [](MessagePipe& backend) {
    std::string answer;
    EXPECT_EQ(0, backend.Connect(PrintGate::kPipeName, 1000));
    EXPECT_EQ(0, backend.Send(Request()));
    EXPECT_EQ(0, backend.Receive(answer, 64));
    return answer;
  };

  MessagePipe first;
  EXPECT_EQ("wait", ask(first));
  EXPECT_TRUE(Eventually([] { return PrintGate::IsWaiting("office", 7); }));
  EXPECT_TRUE(Eventually([&] { return woken > 0; }));
  // Ended by the scheduler (the job cancelled or held): no longer waiting.
  first = MessagePipe();
  EXPECT_TRUE(Eventually([] { return !PrintGate::IsWaiting("office", 7); }));

  MessagePipe second;
  EXPECT_EQ("wait", ask(second));
  JOB_INFO_2W listed;
  DEVMODEW dev;
  ASSERT_EQ(0, spooler.GetJobSettings(u"office", 7, listed, &dev));
  ReleasedJob released = Released();
  released.priced = PricedAttributesOf(listed, listed.pDevMode ? &dev : nullptr);
  ReleasedJobStore store;
  ASSERT_EQ(0, store.Record(released));
  PrintGate::Recheck(kUuid);
  std::string answer;
  EXPECT_EQ(0, second.Receive(answer, 64));
  EXPECT_EQ("print", answer);
  EXPECT_TRUE(PrintGate::Passed(kUuid));
  EXPECT_FALSE(PrintGate::IsWaiting("office", 7));
  ReleasedJob kept;
  EXPECT_FALSE(store.Find(kUuid, kept));  // the device's now

  // A queue nobody watches yet (the connector setting up its watches) keeps its job at the
  // door too: held, a job of several documents would be cancelled.
  PrintGate::SetQueueWake("office", nullptr);
  MessagePipe third;
  EXPECT_EQ("wait", ask(third));
  // Only a request for a job the queue does not list is held.
  MessagePipe fourth;
  EXPECT_EQ(0, fourth.Connect(PrintGate::kPipeName, 1000));
  EXPECT_EQ(0, fourth.Send(Request("8")));
  EXPECT_EQ(0, fourth.Receive(answer, 64));
  EXPECT_EQ("hold", answer);
}

// A job thread that saw its job start waits for the job's door: woken as soon as the door
// comes, not at its next look; a job with no door is waited for no longer than asked.
TEST(PrintGateListenerTest, AWaitForADoorEndsWhenTheDoorComes) {
  if (getuid() != 0) GTEST_SKIP() << "the gate answers the scheduler's users only";
  OfficeGate office;
  ASSERT_TRUE(office.ok());
  PrintGate::SetQueueWake("office", [] {});
  EXPECT_FALSE(PrintGate::AwaitDoor("office", 7, std::chrono::milliseconds(20)));

  std::promise<bool> came;
  std::future<bool> result = came.get_future();
  std::thread waiter([&came] { came.set_value(PrintGate::AwaitDoor("office", 7, std::chrono::minutes(1))); });
  // The waiter is let start its wait first, so that the door is what ends it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  MessagePipe door;
  std::string answer;
  EXPECT_EQ(0, door.Connect(PrintGate::kPipeName, 1000));
  EXPECT_EQ(0, door.Send(Request()));
  EXPECT_EQ(0, door.Receive(answer, 64));
  EXPECT_EQ("wait", answer);
  const bool woken = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(woken) << "the door's coming did not end the wait";
  waiter.join();
  EXPECT_TRUE(result.get());
  // Already at its door: no wait at all.
  EXPECT_TRUE(PrintGate::AwaitDoor("office", 7, std::chrono::minutes(1)));
  EXPECT_FALSE(PrintGate::AwaitDoor("office", 8, std::chrono::milliseconds(20)));
}

// The gate tells why a job waits to a door that asks for it ("reasons=1"), at once and whenever
// the reason changes; a door of an older build gets the bare "wait" it knows, and nothing more.
TEST(PrintGateListenerTest, ADoorThatAsksIsToldWhyItsJobWaits) {
  if (getuid() != 0) GTEST_SKIP() << "the gate answers the scheduler's users only";
  OfficeGate office;
  ASSERT_TRUE(office.ok());
  PrintGate::SetQueueWake("office", [] {});
  PrintGate::SetWaitReason("office", 7, GateWaitReason::kCount);
  MessagePipe older, newer;
  std::string answer;
  ASSERT_EQ(0, older.Connect(PrintGate::kPipeName, 1000));
  ASSERT_EQ(0, older.Send(Request()));
  ASSERT_EQ(0, older.Receive(answer, 64));
  EXPECT_EQ("wait", answer);
  ASSERT_EQ(0, newer.Connect(PrintGate::kPipeName, 1000));
  ASSERT_EQ(0, newer.Send(Request() + "reasons=1\n"));
  ASSERT_EQ(0, newer.Receive(answer, 64));
  EXPECT_EQ("wait count", answer);
  ASSERT_TRUE(Eventually([] { return PrintGate::IsWaiting("office", 7); }));
  PrintGate::SetWaitReason("office", 7, GateWaitReason::kVerdict);
  ASSERT_EQ(0, newer.Receive(answer, 64));
  EXPECT_EQ("wait verdict", answer);
  char none[16];
  EXPECT_GT(0, recv(older.Handle(), none, sizeof none, MSG_DONTWAIT));
  PrintGate::SetWaitReason("office", 7, GateWaitReason::kNone);
}

// The backend as CUPS runs it: asks the gate of its device URI and holds the job (exit code 3)
// unless the answer is "print"; then it becomes the original URI's backend, with that URI and
// the job's arguments.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir((folder_ / "backend").c_str(), 0755));
    const std::string fake = folder_ / "backend/fake";
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s|' \"$@\" >\"" << (folder_ / "ran")
                        << "\"\nprintf '%s' \"$DEVICE_URI\" >\"" << (folder_ / "uri") << "\"\n"
                        << "[ $# -eq 5 ] && cat >\"" << (folder_ / "printed") << "\"\nexit 0\n";
    ASSERT_EQ(0, chmod(fake.c_str(), 0700));
    setenv("VELMORA_RUN_DIR", (folder_ / "run").c_str(), 1);
  }
  void TearDown() override { unsetenv("VELMORA_RUN_DIR"); }

  // Serves one request with `answer`; what the backend asked lands in asked_.
  void ServeOnce(const std::string& answer) {
    ASSERT_EQ(0, listener_.Listen("gate", 0600, 4));
    server_ = std::thread([this, answer] {
      MessagePipe client;
      if (listener_.Accept(client, 10000) != 0) return;
      client.Receive(asked_, 4096);
      client.Send(answer);
    });
  }
  // printerClass: the class the job was sent to, "" for none.
  int RunBackend(const std::string& gate, const std::string& printerClass = "") {
    const pid_t pid = StartBackend(gate, printerClass);
    int status = 0;
    waitpid(pid, &status, 0);
    if (server_.joinable()) server_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // input: the backend's standard input, a pipe as the scheduler gives a filtered job (the
  // document then comes through it, not as a file); -1: the document is a file.
  // status: its standard error, the job's status pipe; -1: the test's.
  pid_t StartBackend(const std::string& gate, const std::string& printerClass = "", int input = -1,
                     int status = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Only what the scheduler gives a backend: its input, no end of the pipe to write.
      if (input >= 0) dup2(input, STDIN_FILENO);
      if (status >= 0) dup2(status, STDERR_FILENO);
      close_range(3, ~0u, 0);
      setenv("DEVICE_URI", PrintGateDeviceUri("fake://bob:secret@printer/q", gate).c_str(), 1);
      setenv("PRINTER", "office", 1);
      if (printerClass.empty())
        unsetenv("CLASS");
      else
        setenv("CLASS", printerClass.c_str(), 1);
      setenv("CUPS_SERVERBIN", folder_.path().c_str(), 1);
      const std::string program = VELMORA_BINARY_DIR "/Grisholt/backend/velmora";
      const std::string options = "finishings=3 job-uuid=" + kUuid + " time-at-creation=1";
      if (input >= 0)
        execl(program.c_str(), "velmora:...", "7", "alice", "report", "1", options.c_str(), nullptr);
      else
        execl(program.c_str(), "velmora:...", "7", "alice", "report", "1", options.c_str(), "/dev/null", nullptr);
      _exit(127);
    }
    return pid;
  }
  // A filter: a process writing size bytes into the pipe; its exit status says whether all went.
  static pid_t StartWriter(int out, size_t size) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (out != 3) dup2(out, 3);
      close_range(4, ~0u, 0);
      out = 3;
      std::string chunk(65536, 'x');
      for (size_t at = 0; at < size; at += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + (at + i) % 26);
        const size_t n = std::min(chunk.size(), size - at);
        if (write(out, chunk.data(), n) != static_cast<ssize_t>(n)) _exit(1);
      }
      _exit(0);
    }
    return pid;
  }
  // Serves one request with "wait" and then, after the pause, the last word ("" : none; the
  // connection stays until the backend goes).
  void ServeWait(const std::string& last, std::chrono::milliseconds pause, const std::string& first = "wait") {
    ASSERT_EQ(0, listener_.Listen("gate", 0600, 4));
    server_ = std::thread([this, last, pause, first] {
      MessagePipe client;
      if (listener_.Accept(client, 10000) != 0) return;
      client.Receive(asked_, 4096);
      client.Send(first);
      std::this_thread::sleep_for(pause);
      if (!last.empty()) client.Send(last);
      std::string none;
      client.Receive(none, 64);
    });
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TestFolder folder_;
  MessagePipeListener listener_;
  std::thread server_;
  std::string asked_;
};

TEST_F(BackendTest, RunsTheOriginalBackendOnlyWhenTheGateSaysPrint) {
  ServeOnce("print");
  EXPECT_EQ(0, RunBackend(PipePath("gate")));
  EXPECT_EQ(Request() + "reasons=1\n", asked_);
  EXPECT_EQ("7|alice|report|1|finishings=3 job-uuid=" + kUuid + " time-at-creation=1|/dev/null|",
            Read("ran"));
  EXPECT_EQ("fake://bob:secret@printer/q", Read("uri"));
}

// CUPS runs a job sent to a class on one of the class's printers (PRINTER) and names the class
// (CLASS): the gate is asked under both.
TEST_F(BackendTest, NamesTheClassOfAJobSentToOne) {
  ServeOnce("print");
  EXPECT_EQ(0, RunBackend(PipePath("gate"), "floor2"));
  EXPECT_EQ(Request() + "reasons=1\nclass=floor2\n", asked_);
}

// Kept at the door ("wait"), it goes on with the gate's later word.
TEST_F(BackendTest, WaitsAtTheDoorForTheGatesWord) {
  for (const std::string last : {"print", "hold"}) {
    ASSERT_EQ(0, listener_.Listen("gate", 0600, 4));
    server_ = std::thread([this, last] {
      MessagePipe client;
      if (listener_.Accept(client, 10000) != 0) return;
      client.Receive(asked_, 4096);
      client.Send("wait");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      client.Send(last);
    });
    EXPECT_EQ(last == "print" ? 0 : 3, RunBackend(PipePath("gate"))) << last;
    EXPECT_EQ(last == "print", !Read("ran").empty()) << last;
    listener_.Close();
    std::remove((folder_ / "ran").c_str());
  }
}

TEST_F(BackendTest, HoldsTheJobWhenTheGateSaysAnythingElse) {
  ServeOnce("hold");
  EXPECT_EQ(3, RunBackend(PipePath("gate")));
  EXPECT_EQ("", Read("ran"));
}

// A connector that is not there (stopped, restarting) is waited for: the job is decided once it
// is back, and can be stopped by the scheduler meanwhile.
TEST_F(BackendTest, WaitsForAConnectorThatIsNotThere) {
  const pid_t waiting = StartBackend(PipePath("gate"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status = 0;
  EXPECT_EQ(0, waitpid(waiting, &status, WNOHANG));
  ServeOnce("print");
  ASSERT_EQ(waiting, waitpid(waiting, &status, 0));
  server_.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Request() + "reasons=1\n", asked_);
  EXPECT_FALSE(Read("ran").empty());

  std::remove((folder_ / "ran").c_str());
  listener_.Close();
  const pid_t stopped = StartBackend(PipePath("gate"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(stopped, SIGTERM);
  ASSERT_EQ(stopped, waitpid(stopped, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ("", Read("ran"));
}

// Waiting, the door tells the job's owner why, as the gate's "wait" says: the job's state message
// (lpstat -l). The converter's wait is a warning, which CUPS keeps on the job once it is held.
TEST_F(BackendTest, TellsWhyItsJobWaits) {
  const std::pair<std::string, std::string> cases[] = {
      {"wait", "INFO: Waiting for print accounting\n"},
      {"wait count", "INFO: Waiting for print accounting to count its pages\n"},
      {"wait verdict", "INFO: Waiting for print accounting to allow it\n"},
      {"wait converter", "WARNING: Waiting for the page counter (converter) to run\n"},
      {"wait someday", "INFO: Waiting for print accounting\n"},  // a reason of a later build
  };
  for (const auto& [word, line] : cases) {
    SCOPED_TRACE(word);
    int status[2];
    ASSERT_EQ(0, pipe(status));
    ServeWait("print", std::chrono::milliseconds(300), word);
    const pid_t door = StartBackend(PipePath("gate"), "", -1, status[1]);
    close(status[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(status[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    close(status[0]);
    int exit = 0;
    ASSERT_EQ(door, waitpid(door, &exit, 0));
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    EXPECT_NE(std::string::npos, said.find(line)) << said;
    if (server_.joinable()) server_.join();
    listener_.Close();
    std::remove((folder_ / "ran").c_str());
  }
}

// A job let through whose filters made nothing: the device gets nothing, and the door tells the
// gate so once it knows, so that the charge goes back, again while the gate says it has not kept
// the job's pass yet; the device's backend still runs, as CUPS runs it. A job that brings its
// device anything tells nothing more.
TEST_F(BackendTest, TellsTheGateWhenItsDeviceGetsNothing) {
  for (const size_t size : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE(size);
    int link[2];
    ASSERT_EQ(0, pipe(link));
    const std::string data(size, 'x');
    ASSERT_EQ(static_cast<ssize_t>(size), write(link[1], data.data(), data.size()));
    close(link[1]);  // the filters are done
    std::string told;
    ASSERT_EQ(0, listener_.Listen("gate", 0600, 4));
    server_ = std::thread([this, size, &told] {
      MessagePipe client;
      if (listener_.Accept(client, 10000) != 0) return;
      client.Receive(asked_, 4096);
      client.Send("print");
      if (size > 0) return;
      for (const char* answer : {"again", "ok"}) {
        MessagePipe notice;
        if (listener_.Accept(notice, 30000) != 0) return;
        std::string text;
        notice.Receive(text, 4096);
        told += text;
        notice.Send(answer);
      }
    });
    const pid_t door = StartBackend(PipePath("gate"), "", link[0]);
    int status = 0;
    ASSERT_EQ(door, waitpid(door, &status, 0));
    server_.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Read("ran").empty());
    EXPECT_EQ(data, Read("printed"));
    if (size == 0) {
      const std::string notice = Request() + "reasons=1\nnothing=1\n";
      EXPECT_EQ(notice + notice, told);
    } else {
      // The door has ended: a word it sent would be waiting.
      MessagePipe extra;
      EXPECT_NE(0, listener_.Accept(extra, 0));
    }
    listener_.Close();
    close(link[0]);
    std::remove((folder_ / "ran").c_str());
    std::remove((folder_ / "printed").c_str());
  }
}

// The scheduler keeps both ends of a filtered job's pipe and never reads it: a door that stopped
// reading (or ended) while a filter still writes would leave that filter blocked and the queue
// printing for good. Waiting, the door reads the input aside and hands all of it on when the
// job may print; stopped, it reads and drops what the filters still write before it ends.
TEST_F(BackendTest, TheDoorKeepsTheFiltersFlowingWhateverTheWord) {
  constexpr size_t kSize = 3 << 20;  // well past what a pipe holds
  for (const std::string last : {"print", "stop"}) {
    SCOPED_TRACE(last);
    int link[2];
    ASSERT_EQ(0, pipe(link));
    ServeWait(last == "print" ? "print" : "", std::chrono::milliseconds(800));
    const pid_t door = StartBackend(PipePath("gate"), "", link[0]);
    const pid_t filter = StartWriter(link[1], kSize);
    // The test keeps both ends open, as the scheduler does: no end of input comes while a
    // filter may still write.
    int filterStatus = 0;
    ASSERT_EQ(filter, waitpid(filter, &filterStatus, 0));
    EXPECT_TRUE(WIFEXITED(filterStatus) && WEXITSTATUS(filterStatus) == 0);
    int status = 0;
    if (last == "stop") {
      kill(door, SIGTERM);
      ASSERT_EQ(door, waitpid(door, &status, 0));
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
      EXPECT_EQ("", Read("ran"));
    } else {
      close(link[1]);  // the last document's filters are done
      link[1] = -1;
      ASSERT_EQ(door, waitpid(door, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      const std::string printed = Read("printed");
      ASSERT_EQ(kSize, printed.size());
      bool inOrder = true;
      for (size_t i = 0; i < printed.size() && inOrder; ++i) inOrder = printed[i] == static_cast<char>('a' + i % 26);
      EXPECT_TRUE(inOrder);
    }
    if (server_.joinable()) server_.join();
    listener_.Close();
    close(link[0]);
    if (link[1] >= 0) close(link[1]);
    std::remove((folder_ / "ran").c_str());
    std::remove((folder_ / "printed").c_str());
  }
}

// How a door ends as its scheduler lets go of the job. CUPS 2.4, shutting down or reloading with
// several queues printing, frees some of their jobs as completed (status pipe closed, document
// files removed) while their processes run; a reload loads them again at once in the same
// process. The door puts the documents back as they were as soon as they are removed, so the
// reloaded or restarted scheduler finds the job whole. A stop while the scheduler still reads the
// status pipe (a cancel, its files removed) leaves them removed, and so is a document an
// administrator removed by hand while the job waited. A scheduler killed outright (it restarts
// the job with a door of its own) ends the door without a word: nothing printed, nothing touched.
// A service manager stopping the scheduler's unit stops the door first, while the scheduler still
// reads its pipe: the shutdown that follows is put right all the same.
TEST_F(BackendTest, ADoorPutsBackOnlyWhatItsSchedulersShutdownRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "the door keeps the documents only as root, as CUPS runs it";
  const std::string spool = folder_ / "spool";
  ASSERT_EQ(0, mkdir(spool.c_str(), 0710));
  const std::vector<std::pair<std::string, std::string>> documents = {
      {spool + "/d00007-001", std::string(200000, 'a') + "first"}, {spool + "/d00007-002", "second"}};
  setenv("CUPS_REQUESTROOT", spool.c_str(), 1);
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));  // the door outlives its scheduler: ours to reap
  // Where the door's error lines go once the scheduler no longer reads the job's status pipe.
  const std::string errorLog = folder_ / "error_log";
  std::ofstream(folder_ / "cups-files.conf") << "# the scheduler's files\nErrorLog " << errorLog << "\n";
  std::ofstream(errorLog) << "";
  setenv("CUPS_SERVERROOT", folder_.path().c_str(), 1);
  enum class End { kShutdown, kCancel, kKilled, kUnitStop, kReload, kRemovedByHand, kOverwritten };
  const char* const names[] = {"shutdown", "cancel", "killed", "unit stop", "reload", "removed by hand", "overwritten"};
  for (const End end : {End::kShutdown, End::kCancel, End::kKilled, End::kUnitStop, End::kReload, End::kRemovedByHand,
                        End::kOverwritten}) {
    SCOPED_TRACE(names[static_cast<int>(end)]);
    for (const auto& [path, text] : documents) {
      std::ofstream(path, std::ios::binary) << text;
      ASSERT_EQ(0, chown(path.c_str(), 0, 7));
      ASSERT_EQ(0, chmod(path.c_str(), 0640));
    }
    ServeWait("", std::chrono::milliseconds(0));
    int report[2], go[2];
    ASSERT_EQ(0, pipe(report));
    ASSERT_EQ(0, pipe(go));
    // The scheduler: starts the door with a status pipe of its own; when told, it ends at once
    // (killed), or stops the door and removes the documents, then ends (a shutdown, which lets
    // go of the status pipe first) or waits for the door (a cancel).
    const pid_t scheduler = fork();
    if (scheduler == 0) {
      close(report[0]);
      close(go[1]);
      int statusPipe[2];
      if (pipe(statusPipe) != 0) _exit(1);
      const pid_t door = StartBackend(PipePath("gate"), "", -1, statusPipe[1]);
      close(statusPipe[1]);
      if (write(report[1], &door, sizeof door) != sizeof door) _exit(1);
      char word = 0;
      if (read(go[0], &word, 1) != 1 || end == End::kKilled) _exit(0);
      if (end != End::kCancel) close(statusPipe[0]);
      kill(door, SIGTERM);
      for (const auto& document : documents) {
        // A secure removal (CUPS's Classification) overwrites the data as the file goes.
        if (end == End::kOverwritten) std::ofstream(document.first, std::ios::binary | std::ios::in) << "xxxxxx";
        unlink(document.first.c_str());
      }
      if (end == End::kReload) {
        // Still running, it loads the job again at once: the documents must be back by then.
        for (int i = 0; i < 100; ++i) {
          bool back = true;
          for (const auto& document : documents) back = back && access(document.first.c_str(), F_OK) == 0;
          if (back) _exit(0);
          usleep(10000);
        }
        _exit(2);
      }
      if (end != End::kCancel) _exit(0);
      int status = 0;
      waitpid(door, &status, 0);
      _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
    }
    close(report[1]);
    close(go[0]);
    pid_t door = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof door), read(report[0], &door, sizeof door));
    close(report[0]);
    // At the door, its documents held.
    const auto held = [&] {
      int n = 0;
      std::error_code error;
      for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(door) + "/fd", error))
        n += std::filesystem::read_symlink(fd.path(), error).string().starts_with(spool);
      return n;
    };
    for (int i = 0; i < 1000 && held() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(2, held());
    if (end == End::kRemovedByHand) {
      ASSERT_EQ(0, unlink(documents[1].first.c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (end == End::kUnitStop) {
      kill(door, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the door takes its stop first
    }
    EXPECT_EQ(1, write(go[1], "g", 1));
    close(go[1]);
    int status = 0;
    ASSERT_EQ(scheduler, waitpid(scheduler, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (end != End::kCancel) {
      ASSERT_EQ(door, waitpid(door, &status, 0));
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    EXPECT_EQ("", Read("ran"));
    int kept = 0;
    for (const auto& [path, text] : documents) {
      const bool there = end != End::kCancel && end != End::kOverwritten &&
                         !(end == End::kRemovedByHand && path == documents[1].first);
      kept += there;
      struct stat file {};
      ASSERT_EQ(there ? 0 : -1, stat(path.c_str(), &file)) << path;
      if (!there) continue;
      EXPECT_EQ(0640u, file.st_mode & 07777);
      EXPECT_EQ(7u, file.st_gid);
      std::ifstream in(path, std::ios::binary);
      EXPECT_EQ(text, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    // Nothing of the door's own is left beside them.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(spool)) entries += !entry.path().empty();
    EXPECT_EQ(kept, entries);
    if (server_.joinable()) server_.join();
    listener_.Close();
    asked_.clear();
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  unsetenv("CUPS_REQUESTROOT");
  unsetenv("CUPS_SERVERROOT");
  // What could not be put back is told in the scheduler's log, once a document.
  std::ifstream in(errorLog);
  const std::string told((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* name : {"d00007-001", "d00007-002"})
    EXPECT_NE(std::string::npos, told.find("] [Job 7] The scheduler let go of the job and removed its document " +
                                            std::string(name) + ", which could not be put back (it was overwritten"))
        << told;
  EXPECT_EQ(2, std::count(told.begin(), told.end(), '\n')) << told;
}

}  // namespace

namespace {

// One reading of what CUPS tells of a job, for the thread, the gate and the watcher alike.
TEST(JobOutcomeTest, CupsJobStatesReadOneWay) {
  const struct {
    int rc;
    uint32_t status;
    SpoolerJobEnd end;
  } cases[] = {
      {EINVAL, 0, SpoolerJobEnd::kNotPrinted},  // not listed: gone or moved away
      {EIO, 0, SpoolerJobEnd::kUnknown},
      {ECONNREFUSED, JOB_STATUS_PRINTED, SpoolerJobEnd::kUnknown},
      {0, JOB_STATUS_DELETED, SpoolerJobEnd::kNotPrinted},
      {0, JOB_STATUS_ERROR | JOB_STATUS_DELETED, SpoolerJobEnd::kNotPrinted},
      {0, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE, SpoolerJobEnd::kPrinted},
      {0, JOB_STATUS_PRINTING, SpoolerJobEnd::kInQueue},
      {0, JOB_STATUS_PAUSED, SpoolerJobEnd::kInQueue},
      {0, 0, SpoolerJobEnd::kInQueue},
  };
  for (const auto& c : cases) EXPECT_EQ(c.end, JobEndOf(c.rc, c.status)) << c.rc << " " << c.status;
}

// A job stopped at the door waits for its door's input; a door still on its way is waited for,
// and a stop meanwhile leaves the job where it is.
TEST(PrintGateTest, TheWaitForADoorsInputSeesADoorOnItsWay) {
  using std::chrono::milliseconds;
  EXPECT_EQ(PrintGate::DoorWait::kRead,
            PrintGate::AwaitInputRead("nowhere", 5, milliseconds(2000), {}, [] { return false; }));
  EXPECT_EQ(PrintGate::DoorWait::kRead, PrintGate::AwaitInputRead("nowhere", 5, milliseconds(2000)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PrintGate::DoorWait::kStopped,
            PrintGate::AwaitInputRead(
                "nowhere", 5, milliseconds(60000),
                [&] { return std::chrono::steady_clock::now() - start > milliseconds(300); }, [] { return true; }));
  EXPECT_EQ(PrintGate::DoorWait::kTimedOut,
            PrintGate::AwaitInputRead("nowhere", 5, milliseconds(200), [] { return false; }, [] { return true; }));
}

}  // namespace
