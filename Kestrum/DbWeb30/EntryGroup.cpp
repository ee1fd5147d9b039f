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

bool EntryGroupMatch::Matches(int32_t ruleGroup) {
  if (ruleGroup == 0) return true;
  if (!read_) {
    found_ = FindEntryGroup(engine_, entry_, group_);
    read_ = true;
  }
  return found_ == CDbEngine::Lookup::kFound && ruleGroup == group_;
}
