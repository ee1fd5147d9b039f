// The wake of the converter hand-offs: an answer written while a hand-off waits reaches it
// without its recheck (set far beyond the test's time, so only the wake can end the wait).
#include "Grisholt/ConverterAnswers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "Grisholt/ThreadEvent.h"
#include "platform/tests/helper/TestFolders.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kFar = std::chrono::minutes(30);

// Written whole under another name and moved into place, as the converter writes.
void Answer(const std::string& folder, const std::string& name) {
  std::ofstream(folder + "." + name) << "done";
  std::rename((folder + "." + name).c_str(), (folder + name).c_str());
}

TEST(ConverterAnswersTest, AnswersWrittenWhileHandOffsWaitWakeEachItsOwn) {
  TestFolder temp;
  const std::string out = temp.path() + "/";
  ConverterAnswerWait first(out), second(out);
  std::thread converter([&] {
    std::this_thread::sleep_for(100ms);
    Answer(out, "PREaaaa.tmp_pagescount.txt");
    Answer(out, "PREbbbb.tmp_pre_done_ok");
    std::this_thread::sleep_for(100ms);
    Answer(out, "PREaaaa.tmp_pre_done_error");
  });
  std::string a, b;
  std::thread other(
      [&] { b = second.Wait("PREbbbb.tmp_pre_done_", std::chrono::steady_clock::now() + kFar, nullptr, kFar); });
  a = first.Wait("PREaaaa.tmp_pre_done_", std::chrono::steady_clock::now() + kFar, nullptr, kFar);
  other.join();
  converter.join();
  EXPECT_EQ("PREaaaa.tmp_pre_done_error", a);
  EXPECT_EQ("PREbbbb.tmp_pre_done_ok", b);
  // Written before the wait began: found by the listing.
  ConverterAnswerWait late(out);
  EXPECT_EQ("PREbbbb.tmp_pre_done_ok", late.Wait("PREbbbb.tmp_pre_done_", std::chrono::steady_clock::now() + kFar,
                                                 nullptr, kFar));
}

TEST(ConverterAnswersTest, AStopOrTheDeadlineEndsAWaitWithoutAnswer) {
  TestFolder temp;
  const std::string out = temp.path() + "/";
  ConverterAnswerWait wait(out);
  ThreadEvent stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.Set();
  });
  EXPECT_EQ("", wait.Wait("CNVcccc.tmp_done", std::chrono::steady_clock::now() + kFar, &stop, 20ms));
  stopper.join();
  EXPECT_EQ("", wait.Wait("CNVcccc.tmp_done", std::chrono::steady_clock::now() + 50ms, nullptr, kFar));
}

}  // namespace
