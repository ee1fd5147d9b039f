// The rows a new computer or printer starts with: its group, and a quota and a restriction of
// its own, all from the kind's default settings.
#pragma once

#include <cstdint>
#include <string>

class CDbEngine;

// kind 3 a computer, 4 a printer. The group is the kind's default, or the one found for
// groupAccount when the kind's auto-detection is on; the quota and restriction rows are made
// here and stay even when the object itself cannot be added. False, with nothing made, when the
// group could not be looked up.
bool AddNewObjectRows(CDbEngine& engine, int32_t kind, const std::u16string& groupAccount, uint32_t& groupId,
                      uint32_t& quotaId, uint32_t& restrictionId);
