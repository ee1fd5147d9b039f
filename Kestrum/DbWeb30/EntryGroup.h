// The group that the rules on a logged job (page images, spool files) look at.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"

#include <cstdint>

// The group of the first of the entry's computer, printer and user that has a row, in group.
// kFailed when a read before it could not be made: the group is then unknown, never taken
// from the next object.
CDbEngine::Lookup FindEntryGroup(CDbEngine& engine, const EntryRecord& entry, int32_t& group);

// Whether a group rule's group is the entry's, the group read at most once for all the rules.
class EntryGroupMatch {
 public:
  EntryGroupMatch(CDbEngine& engine, const EntryRecord& entry) : engine_(engine), entry_(entry) {}
  // Rule group 0 is every group; a group not read matches no other.
  bool Matches(int32_t ruleGroup);
  // Whether the group was looked for and could not be read.
  bool Failed() const { return read_ && found_ == CDbEngine::Lookup::kFailed; }

 private:
  CDbEngine& engine_;
  const EntryRecord& entry_;
  bool read_ = false;
  CDbEngine::Lookup found_ = CDbEngine::Lookup::kMissing;
  int32_t group_ = 0;
};
