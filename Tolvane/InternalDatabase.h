// The internal (SQLite) database: refreshed, re-seeded or made anew from SQLiteCreate.sql.
#pragma once

#include "Tolvane/SeedData.h"
#include "Tolvane/SetupLog.h"
#include "Tolvane/SetupParams.h"

// Prepares params.SqlitePath() and records dbtype "sqlite" in the parameters file. An existing
// database keeps its data (the first user's name and the passwords are refreshed) with
// sqlitedb_exist 1, and also without it when it already holds users, computers or accounts,
// unless drop_existing_database is 1; otherwise its directory rows are replaced by the seed, in
// one transaction. A missing database is made from the script beside the program in a file of its
// own, renamed into place only when complete. Returns 1 on success, 0 after a failure, which
// has been reported to the log. `openingLines`: the unattended run's lines before the first
// statement. `error`, when given, receives the text of the failure.
int CreateInternalDatabase(const CSetupParams& params, const CSetupLog& log, bool openingLines,
                           std::u16string* error = nullptr);

// Normalises a script's line ends to CR LF, so that one read with LF line ends splits alike.
std::u16string ScriptWithCrLf(std::u16string_view text);
