// The first rows and settings of a new database, and the statements that write them on each
// engine. Values that come from the parameters file are never part of the SQL text: each
// statement carries them as bound values for its "?" markers.
#pragma once

#include <string>
#include <vector>

#include "Tolvane/SetupParams.h"
#include "deskutil/UiLanguage.h"  // GetUiLanguage

// One statement and the values of its "?" markers, in order.
struct SetupStatement {
  std::u16string sql;
  std::vector<std::u16string> values;
};

// Names of the three default groups.
struct DefaultGroupNames {
  std::u16string users = u"Users";
  std::u16string printers = u"Printers";
  std::u16string computers = u"Computers";
};

// The names for a UI language code (compared whole and case-sensitively; English otherwise).
DefaultGroupNames GetDefaultGroupNames(std::u16string_view languageCode);

// The console account's profile as the engine stores it.
std::u16string AccessUserInfo(SetupEngine engine, bool installConnector);

// The whole seed, in the order it runs: quotas, restrictions, groups, default groups, the
// first computer, user and accounts, the zero-quota block (quota_mode other than 1) and the
// eighteen default-quota settings.
std::vector<SetupStatement> SeedStatements(const CSetupParams& params, SetupEngine engine,
                                           const DefaultGroupNames& groups);

// What a re-seed of an existing database removes first. Groups 1 to 3 go too, so that the
// seed can run again on a database it seeded before.
std::vector<SetupStatement> ClearStatements(SetupEngine engine);

// Keeping the data of an existing database: only the first user's name and the passwords.
std::vector<SetupStatement> KeepDataStatements(const CSetupParams& params, SetupEngine engine);

// The form in which a statement appears in the log and in messages: its text, with the
// markers and not the values.
inline const std::u16string& LoggedText(const SetupStatement& statement) { return statement.sql; }
