// The refund of a logged job's charge, and the removal of entries.
#pragma once

#include "Kestrum/DbEngine30/DbEngine.h"

#include <cstdint>
#include <vector>

// Gives the charge of a charged entry back and sets its cost to 0: exactly the amounts its
// charge recorded to exactly those quotas, whatever their users, groups or limits are now. An
// entry charged before charges were recorded gives its cost back to the limited quotas of its
// user, printer and computer and of their groups now (each quota once).
// The entry's charge is claimed back by a conditional update in the same transaction as the
// credits, so an entry is refunded at most once however often or concurrently this runs. An
// entry that was never charged (refused, held, free) only has its cost set to 0. Entries of
// cost 0 or less are left alone. True when quotas were credited.
bool RefundEntryCharge(CDbEngine& engine, int32_t entryId);

// Voids the entry of a job that left its queue without printing: the entry becomes a job not
// printed (Status 0, reason "cancelled by the user"), its charge goes back as RefundEntryCharge
// gives it, and it no longer answers for its job's GUID, so the job asked again is priced
// afresh. The void, the claim of the charge and the credits are one transaction: an entry is
// given back at most once however often or concurrently this runs. True when the entry stands
// voided (now or before); false when it could not be read or written (try again). credited:
// the quotas credited by this call.
bool GiveBackEntry(CDbEngine& engine, int32_t entryId, std::vector<uint32_t>& credited);
