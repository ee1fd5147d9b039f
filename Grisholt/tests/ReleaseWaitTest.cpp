#include "Grisholt/ReleaseWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/spooler/Spooler.h"

namespace {

using namespace std::chrono;

const system_clock::time_point kStart = system_clock::from_time_t(1710000000);

// A clock that only moves when slept on or advanced: the wait runs in no real time.
class SteppedClock : public SpoolerClock {
 public:
  explicit SteppedClock(system_clock::time_point start) : now_(start) {}
  system_clock::time_point Now() override { return now_; }
  void Sleep(milliseconds duration) override { now_ += duration; }
  void Advance(milliseconds duration) { now_ += duration; }

 private:
  system_clock::time_point now_;
};

std::u16string StatusAnswer(const std::u16string& word) {
  return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><status_job><result>" + word +
         u"</result></status_job></velmo30>\r\n";
}

// Answers status_job from a script (the last entry repeats); records what was asked.
struct ScriptedServer {
  std::vector<ServerAnswer> script;
  std::vector<std::u16string> bodies;
  ServerAnswer operator()(const std::string& command, const std::u16string& body) {
    EXPECT_EQ("status_job", command);
    bodies.push_back(body);
    return script.at(std::min(bodies.size(), script.size()) - 1);
  }
};

ServerAnswer Word(const std::u16string& word) { return {StatusAnswer(word), false}; }
ServerAnswer ErrorReply() {
  return {u"<?xml version=\"1.0\"?>\r\n<velmo30><error id=\"10060\" explain=\"TimeOut\" details=\"-\"></error></velmo30>",
          true};
}

SYSTEMTIME SecondsAgo(int seconds) {
  return UtcSystemTime(system_clock::to_time_t(kStart) - seconds);
}

struct WaitCase {
  const char* name;
  ReleaseWaitSettings settings;
  int resultCode;
  int submittedAgo;
  std::vector<ServerAnswer> script;
  int decision;
  int queries;
  int elapsedSeconds;  // by the clock, from the start of the wait
};

TEST(ReleaseWaitTest, DecisionsQueriesAndTime) {
  const std::vector<WaitCase> cases = {
      // The time runs from the submission: 210 s, with a query every 5 s.
      {"paused answers until the time is over", {180, 2, 5}, kResultOkPaused, 0, {Word(u"ok_paused")}, 1, 43, 215},
      {"cancel_paused starts with delete", {180, 2, 5}, kResultCancelPaused, 0, {Word(u"unknown")}, 0, 43, 215},
      {"a paused word sets the end decision", {180, 0, 5}, kResultCancelPaused, 0, {Word(u"ok_paused")}, 1, 43, 215},
      {"server away: PrsPrintIfEndTime 1 prints", {180, 1, 5}, kResultCancelPaused, 0, {ErrorReply()}, 1, 43, 215},
      {"server away: PrsPrintIfEndTime 0 deletes", {180, 0, 5}, kResultOkPaused, 0, {ErrorReply()}, 0, 43, 215},
      {"ok ends the wait at once", {180, 0, 5}, kResultCancelPaused, 0,
       {Word(u"ok_paused"), Word(u"ok_paused"), Word(u"ok")}, 1, 3, 15},
      {"cancel ends the wait at once", {180, 1, 10}, kResultOkPaused, 0, {Word(u"cancel")}, 0, 1, 10},
      {"a word in other letter case is no word", {180, 0, 5}, kResultCancelPaused, 0, {Word(u"OK")}, 0, 43, 215},
      {"time already spent still gives one query", {180, 2, 5}, kResultOkPaused, 300, {Word(u"ok_paused")}, 1, 1, 5},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SteppedClock clock(kStart);
    ScriptedServer server{c.script, {}};
    const ReleaseWaitOutcome out =
        RunReleaseWait(c.settings, c.resultCode, SecondsAgo(c.submittedAgo), u"<job_status/>", clock,
                       [] { return false; }, [&](const std::string& cmd, const std::u16string& body) {
                         return server(cmd, body);
                       });
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(c.decision, out.decision);
    EXPECT_EQ(c.queries, out.queries);
    EXPECT_EQ(c.queries, static_cast<int>(server.bodies.size()));
    EXPECT_EQ(c.elapsedSeconds, duration_cast<seconds>(clock.Now() - kStart).count());
    for (const std::u16string& body : server.bodies) EXPECT_EQ(u"<job_status/>", body);
  }
}

TEST(ReleaseWaitTest, NoPauseAsksAgainAtOnce) {
  SteppedClock clock(kStart);
  int queries = 0;
  const ReleaseWaitOutcome out = RunReleaseWait(
      {1, 2, 0}, kResultCancelPaused, SecondsAgo(0), u"x", clock, [] { return false; },
      [&](const std::string&, const std::u16string&) {
        ++queries;
        clock.Advance(seconds(2));  // each query takes its time
        return Word(u"cancel_paused");
      });
  EXPECT_EQ(0, out.decision);
  EXPECT_EQ(16, queries);  // more than 31 s after 16 queries of 2 s
}

TEST(ReleaseWaitTest, StopDuringThePauseEndsTheWaitWithoutAQuery) {
  SteppedClock clock(kStart);
  int tests = 0;
  int queries = 0;
  const ReleaseWaitOutcome out = RunReleaseWait(
      {180, 0, 5}, kResultCancelPaused, SecondsAgo(0), u"x", clock, [&] { return ++tests > 60; },
      [&](const std::string&, const std::u16string&) {
        ++queries;
        return Word(u"cancel_paused");
      });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(1, queries);  // the first pause of 50 steps passed, the stop came in the second
  EXPECT_EQ(5900, duration_cast<milliseconds>(clock.Now() - kStart).count());
}

TEST(ReleaseWaitTest, StartingDecision) {
  EXPECT_EQ(0, ReleaseWaitStartDecision(0, kResultOkPaused));
  EXPECT_EQ(1, ReleaseWaitStartDecision(1, kResultCancelPaused));
  EXPECT_EQ(0, ReleaseWaitStartDecision(2, kResultCancelPaused));
  EXPECT_EQ(1, ReleaseWaitStartDecision(2, kResultOkPaused));
}

TEST(ReleaseWaitTest, VerdictWords) {
  EXPECT_EQ(kResultCancel, VerdictWordCode(u"cancel"));
  EXPECT_EQ(kResultOk, VerdictWordCode(u"ok"));
  EXPECT_EQ(kResultCancelPaused, VerdictWordCode(u"cancel_paused"));
  EXPECT_EQ(kResultOkPaused, VerdictWordCode(u"ok_paused"));
  EXPECT_EQ(-1, VerdictWordCode(u"OK"));
  EXPECT_EQ(-1, VerdictWordCode(u"unknown"));
  EXPECT_EQ(-1, VerdictWordCode(u""));
}

}  // namespace
