// The server's one settings record, shared by every thread as an immutable snapshot.
//
// Readers take Get() and keep the snapshot for as long as they need consistent values. A
// change is made on a copy (Update, or Save of a copy the caller changed) and written; only a
// successful write publishes the copy, so the record in memory and the tables never disagree.
#pragma once

#include "Kestrum/DbEngine30/ServerSettings.h"
#include "Kestrum/DbEngine30/SettingsDatabase.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SettingsStore {
 public:
  // Receives every failure once: its text, its code and the name of the failing operation.
  // The engine passes its error report; the default appends the text to the event log.
  using ErrorReporter = std::function<void(const std::u16string& text, int32_t code, const char* function)>;

  SettingsStore();
  explicit SettingsStore(ErrorReporter reporter);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The current record; never null.
  std::shared_ptr<const ServerSettings> Get() const;

  // Loads the record: from the tables when database is given (null: no database configured or
  // not reachable, the tables are skipped), then the registry-held values and the mail password
  // from the key of secrets (SettingsSecrets.h), which wins over one in an old stored document. A read that fails
  // part-way is reported and changes no table-held value, and the record stays not Loaded, so
  // a later save cannot write defaults over the stored settings.
  // True when the rows were read (false without a database).
  bool Load(SettingsDatabase* database);

  // Writes the whole record: the mail password when it changed (a failure there writes nothing
  // else), the registry values, then (with a database) every key in one transaction. Rows of names that are not keys of the record stay. Publishes the written
  // record (with its save preparations) and answers true on success. A record that was never
  // Loaded is not written to a database (false).
  bool Save(const ServerSettings& changed, SettingsDatabase* database);

  // Copies the current record, lets change alter the copy and saves it as Save does. Updates
  // run one at a time, so none is lost to another.
  bool Update(SettingsDatabase* database, const std::function<void(ServerSettings&)>& change);

  // One row, written or read outside the record (counters and lists of other parts of the
  // server, and the registry-held keys "Lang", "DisableLogin", "ReportExtError"; reads also
  // "CurrentVersion" and "ProductDateBuild"). The record is not changed.
  int SetStringToSettings(SettingsDatabase* database, const std::u16string& key, const std::u16string& value);
  std::u16string GetStringFromSettings(SettingsDatabase* database, const std::u16string& key);

  // The table a one-key operation uses for a name.
  static SettingsTable TableOfKey(std::u16string_view key);
  // True for the names a one-key write (reading: false) or read (reading: true) answers from
  // the registry, without the database.
  static bool IsRegistryKey(std::u16string_view key, bool reading);

 private:
  void Publish(std::shared_ptr<const ServerSettings> settings);
  bool SaveLocked(ServerSettings copy, SettingsDatabase* database);

  ErrorReporter report_;
  mutable std::mutex current_mutex_;  // guards current_ (the pointer, not the record)
  std::shared_ptr<const ServerSettings> current_;
  std::mutex write_mutex_;  // one load or save at a time in this process
};
