// The automatic refill of quota balances, as one change of the stored rows: a reset sets the
// balance, an addition adds to whatever the row holds when it is written. Charges that run at
// the same time therefore all count, and a refill never writes back a balance it read before.
//
// The time of the last refill is kept in the database beside the balances (the Settings row
// "LastCheckQuotaUpdate", local time "%04d-%02d-%02d %02d:%02d:%02d.000") and written in the
// same transaction: a refill is in the database together with its mark or not at all, so a
// server that dies at any moment neither loses nor repeats one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/Amount.h"

struct QuotaRefill {
  uint32_t id = 0;
  int32_t updateType = 0;  // 0 reset the balance to `much`, 1 add `much`; other values change nothing
  CAmount much;
};

// The stored mark of the last refill.
struct QuotaRefillMark {
  bool present = false;  // false: no refill was recorded in this database yet
  std::u16string text;
};

enum class QuotaRefillCommit {
  kCommitted,  // balances and mark written together
  kMarkMoved,  // the mark no longer held what was expected (another refill came first): nothing written
  kFailed,     // a database failure, reported by the engine: nothing written
};

// Writes the refills in one transaction, each only while its row is still a limited quota with
// the refill switched on and of the same type (an administrator may have changed it since it
// was read). A row that no longer qualifies, or is gone, is passed over. True when the
// transaction committed; false (nothing written) on a database failure, which the engine reports.
bool RefillQuotaBalances(CDbEngine& engine, const std::vector<QuotaRefill>& refills);

// Reads the mark; false on a database failure.
bool ReadQuotaRefillMark(CDbEngine& engine, QuotaRefillMark& mark);

// The refills and the new mark in one transaction, taken only while the stored mark is still
// `expected` (compared and replaced by the same statement).
QuotaRefillCommit CommitQuotaRefill(CDbEngine& engine, const std::vector<QuotaRefill>& refills,
                                    const QuotaRefillMark& expected, const std::u16string& mark);
