// The group that the rules on a logged job (page images, spool files) look at.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"

#include <cstdint>

// The group of the first of the entry's computer, printer and user that has a row, in group.
// kFailed when a read before it could not be made: the group is then unknown, never taken
// from the next object.
CDbEngine::Lookup FindEntryGroup(CDbEngine& engine, const EntryRecord& entry, int32_t& group);
