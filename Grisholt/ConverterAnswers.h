// Wakes the hand-offs that wait for the converter's answers as the converter writes them: one
// inotify watch per converter "out" folder for the whole process, read by one thread that runs
// while anybody waits. A hand-off that waited on a timer would lose up to a polling interval
// on every job; this one costs nothing between the answer and its reader.
#pragma once

#include <chrono>
#include <string>
#include <vector>
#include <cstdint>

class ThreadEvent;

class ConverterAnswerWait {
 public:
  // Begins watching folder (a path ending in "/"): made before the work is handed over, so
  // that no answer written meanwhile is missed.
  explicit ConverterAnswerWait(std::string folder);
  ~ConverterAnswerWait();
  ConverterAnswerWait(const ConverterAnswerWait&) = delete;
  ConverterAnswerWait& operator=(const ConverterAnswerWait&) = delete;

  // The first file of the folder whose name begins with start: waits for it until the deadline
  // or until stop (may be null) is set, looking at stop and listing the folder again at least
  // every recheck. "" when none came.
  std::string Wait(const std::string& start, std::chrono::steady_clock::time_point deadline, ThreadEvent* stop,
                   std::chrono::milliseconds recheck);

 private:
  std::string folder_;
  bool watched_ = false;  // the folder's watch is up: its new names are told
};

// The names in folder that begin with start (start itself included), at most `most` of them.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& start,
                                           size_t most = SIZE_MAX);
// The first name in folder that begins with start; "" when there is none.
std::string FirstNameStartingWith(const std::string& folder, const std::string& start);
