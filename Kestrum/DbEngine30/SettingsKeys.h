// The stored form of the settings record: every key of the tables Settings and SettingsBig with
// its kind, table, built-in value, value when the row is missing and the rules applied when it
// is loaded and saved; and the eight values held in the registry. One table serves the record's
// constructor, the loaders and the savers of every back end.
#pragma once

#include "common/Registry.h"

#include "Kestrum/DbEngine30/ServerSettings.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class SettingsKind {
  Amount,      // CAmount, written "%i.%.3u"
  Integer,     // int32_t, "%li"
  Flag,        // int32_t, "1" only for exactly 1, read on only for exactly 1
  Real,        // float, "%.3f"
  Text,        // as held
  MultiLine,   // text whose CR and LF are stored as the escapes \r and \n
  Time,        // local time, "%04d-%02d-%02d %02d:%02d:%02d"
  NotifyXml,   // the notifier settings' XML (root Notifiers, version 4.2)
  ExceptionsXml,  // the image-save exception list's XML (version 4.3)
  TransformXml,   // the job transformation rules' XML
};

enum class SettingsTable { Settings, SettingsBig };

// A check applied to the value after it was loaded (from its row or its default).
enum class SettingsLoadRule {
  None,
  Range,      // outside lo..hi becomes replacement
  AtLeast,    // below lo becomes lo
  AtMost,     // above hi becomes hi
  GrayLevel,  // not one of "0.1" .. "1.0" becomes "0.7"
  FontType,   // not one of Courier, Helvetica, Times, Arial becomes "Helvetica"
  AlwaysOne,  // never read: set to 1
};

// A preparation applied when the value is saved.
enum class SettingsWriteRule {
  None,
  RaiseToOne,   // below 1: set to 1 in the record, then written
  CutInRecord,  // longer than 255: cut to 254 in the record, then written
  CutCopy,      // (multi-line) the escaped copy cut to 254 when longer than 255
};

// Defaults that are not a constant text.
enum class SettingsDefault {
  Text,                  // the text of the entry
  ScriptTemplate,        // the record's ScriptCodeTemplate
  NewsTemplate,          // the record's NewsTemplate
  CurrentNotifiers,      // the record's notifier settings as they are (a missing row changes nothing)
  Now,                   // the current time
  Today,                 // today's date as YYYYMMDD
  RegImagesSavePath,     // registry value ImagesSavePath of the product key, else ""
  RegArchiveDirectory,   // registry value ArchivePrintDirectory of the product key, else ""
  TransformTemplate,     // the built-in rule set
  TransformFromKeys,     // rules built from the image, watermark and spool keys loaded before
};

using SettingsField = std::variant<std::monostate, CAmount ServerSettings::*, int32_t ServerSettings::*,
                                   float ServerSettings::*, std::u16string ServerSettings::*, time_t ServerSettings::*>;

struct SettingsKey {
  std::u16string_view name;
  SettingsKind kind;
  SettingsField field;  // monostate for the three XML members
  std::u16string_view builtIn;
  std::u16string_view missing;        // when no row has the key, on SQLite
  std::u16string_view missingServer;  // the same on a server database, when it differs
  SettingsLoadRule rule = SettingsLoadRule::None;
  int32_t lo = 0, hi = 0, replacement = 0;
  SettingsWriteRule write = SettingsWriteRule::None;
  SettingsTable table = SettingsTable::Settings;
  SettingsDefault builtInFrom = SettingsDefault::Text;
  SettingsDefault missingFrom = SettingsDefault::Text;
};

// The 163 keys, in the order in which they are loaded.
std::span<const SettingsKey> SettingsKeys();
// The entry of a key (exact name), or nullptr.
const SettingsKey* FindSettingsKey(std::u16string_view name);

// One stored row.
struct SettingsRow {
  SettingsTable table = SettingsTable::Settings;
  std::u16string name;
  std::u16string value;
};

// The table name as the statements spell it.
std::u16string_view SettingsTableName(SettingsTable table);

// The built-in values into every key field (the constructor's first step).
void ApplyBuiltInSettings(ServerSettings& settings);

// Assigns every key from the first row of its name (Settings rows before SettingsBig rows, as
// given), or its default when it has none; converts by kind and applies the load rules.
// sqlite chooses the defaults that differ between SQLite and the server databases. Does not
// touch Loaded or the registry-held values.
void ApplySettingsRows(ServerSettings& settings, const std::vector<SettingsRow>& rows, bool sqlite);

// The rows of a whole save, Settings keys first, then the six of SettingsBig. Applies the
// write preparations to the record itself (raised log limits, cut titles).
std::vector<SettingsRow> PrepareSettingsRows(ServerSettings& settings);

// The value's text as a save writes it (without the preparations of PrepareSettingsRows).
std::u16string SettingsValueToText(const ServerSettings& settings, const SettingsKey& key);

// Reads the eight registry-held values, with their fallback to the connector's key.
void ReadRegistrySettings(ServerSettings& settings);
// Writes them (and AutoUpdate and DefWhenCheckUpdate) as a whole save does; failures are
// passed over, except that ReportExtError goes to the connector's key when the product key
// refuses it.
void WriteRegistrySettings(const ServerSettings& settings);

// The default rule text of Transform built from the flat keys, creating the archive folder.
std::u16string TransformFromFlatKeys(const ServerSettings& settings);

