// The rules on a logged job (page images, spool files) matched on its printer, user, computer or group.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"

#include <cstdint>

// The group of the first of the entry's computer, printer and user that has a row, in group.
// kFailed when a read before it could not be made: the group is then unknown, never taken
// from the next object.
CDbEngine::Lookup FindEntryGroup(CDbEngine& engine, const EntryRecord& entry, int32_t& group);

// Whether a rule's object (0 anyone, 1 printer, 2 user, 3 computer, 4 group; id 0 any of the
// kind) is the entry's, its group read at most once for all the rules.
class EntryRuleMatch {
 public:
  EntryRuleMatch(CDbEngine& engine, const EntryRecord& entry) : engine_(engine), entry_(entry) {}
  bool Applies(int32_t objectType, int32_t objectId);
  // Whether the group was looked for and could not be read.
  bool Failed() const { return read_ && found_ == CDbEngine::Lookup::kFailed; }

 private:
  // Rule group 0 is every group; a group not read matches no other.
  bool Matches(int32_t ruleGroup);
  CDbEngine& engine_;
  const EntryRecord& entry_;
  bool read_ = false;
  CDbEngine::Lookup found_ = CDbEngine::Lookup::kMissing;
  int32_t group_ = 0;
};
