// The database backup worker: one copy a day after the configured time of day, and no more
// copies kept than the settings allow. The copies are the SQLite backups of the data engine
// ("*.s3db" in its backup folder); their age is the time the copy was completed (the file's
// modification time: backups are never written again once they have their name).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "common/WorkerClock.h"
#include "common/WorkerThreadControl.h"

class CDbEngine;
class CDbWeb30;

// "hh:mm" with exactly one ":", each side read as a decimal number (leading blanks and a sign
// allowed, 0 without digits); false for any other form or an hour or minute out of range.
bool ParseBackupTime(std::u16string_view text, int& hour, int& minute);

struct BackupRoundSettings {
  int32_t enable = 1;
  std::u16string time = u"00:00";
  int32_t maxNumber = 5;
};

struct BackupRoundResult {
  bool attempted = false;  // the day's copy was due and tried
  bool copied = false;     // and it is there
  int pruned = 0;          // copies deleted
};

// One round: when enabled and the time of day is readable, the day's copy when now is past
// today's backup time and no copy is newer than it; then the oldest copies are deleted while
// more than maxNumber are there. A failed copy is not counted, and the newest copy is never
// deleted. `stopped` is asked during the copy, which then ends without a backup.
BackupRoundResult RunBackupRound(CDbEngine& engine, const BackupRoundSettings& settings, time_t now,
                                 const std::function<bool()>& stopped);

// The worker's body: a round every 300 seconds on the clock, under the lock "UpdateBackup".
// Returns 0 once the stop event is set; a stop during a copy ends the copy.
int32_t WatchBackupThreadProc(CDbWeb30& web, WorkerThreadControl& control, WorkerClock& clock);
