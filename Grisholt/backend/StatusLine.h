// The job's status pipe to the scheduler (the backend's standard error): the lines CUPS reads
// from it ("INFO:" becomes the job's printer state message, which lpstat -l shows its owner as
// "Status"; "ERROR:" goes to CUPS's error log), and whether the scheduler still reads it.
#pragma once

#include <string>
#include <string_view>

// Whether standard error is the job's status pipe, as the scheduler gives it.
bool StatusIsPipe();
// Whether the scheduler has let go of the job's status pipe: it freed the job (a shutdown or a
// reload, or a forced end) or it has ended. A cancel or a hold comes while it still reads it.
bool StatusPipeClosed();

// Tells the job's owner what the job waits for (the job's printer state message). As a warning
// it also stays on the job once the job is held (CUPS clears an informational one then), and
// goes to CUPS's error log.
void TellState(std::string_view text, bool warning = false);

// An error line in CUPS's error log about the job: through the status pipe while the scheduler
// reads it, else appended to the scheduler's error log itself (ErrorLog of cups-files.conf in
// CUPS_SERVERROOT), or to the system log where CUPS logs there.
void LogError(const std::string& jobId, const std::string& text);
