#include "Kestrum/DbWeb30/EntryGroup.h"

CDbEngine::Lookup FindEntryGroup(CDbEngine& engine, const EntryRecord& entry, int32_t& group) {
  using Lookup = CDbEngine::Lookup;
  UserComputerRecord computer, user;
  PrinterRecord printer;
  Lookup found = engine.FindComputer(entry.ComputerID, computer);
  if (found == Lookup::kFound) group = computer.GroupID;
  if (found == Lookup::kMissing) {
    found = engine.FindPrinter(entry.PrinterID, printer);
    if (found == Lookup::kFound) group = printer.GroupID;
  }
  if (found == Lookup::kMissing) {
    found = engine.FindUser(entry.UserID, user);
    if (found == Lookup::kFound) group = user.GroupID;
  }
  return found;
}

bool EntryRuleMatch::Applies(int32_t objectType, int32_t objectId) {
  switch (objectType) {
    case 0: return true;
    case 1: return objectId == 0 || objectId == entry_.PrinterID;
    case 2: return objectId == 0 || objectId == entry_.UserID;
    case 3: return objectId == 0 || objectId == entry_.ComputerID;
    case 4: return Matches(objectId);
    default: return false;
  }
}

bool EntryRuleMatch::Matches(int32_t ruleGroup) {
  if (ruleGroup == 0) return true;
  if (!read_) {
    found_ = FindEntryGroup(engine_, entry_, group_);
    read_ = true;
  }
  return found_ == CDbEngine::Lookup::kFound && ruleGroup == group_;
}
