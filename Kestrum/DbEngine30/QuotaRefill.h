// The automatic refill of quota balances, as one change of the stored rows: a reset sets the
// balance, an addition adds to whatever the row holds when it is written. Charges that run at
// the same time therefore all count, and a refill never writes back a balance it read before.
#pragma once

#include <cstdint>
#include <vector>

#include "Kestrum/DbEngine30/DbEngine.h"
#include "common/Amount.h"

struct QuotaRefill {
  uint32_t id = 0;
  int32_t updateType = 0;  // 0 reset the balance to `much`, 1 add `much`; other values change nothing
  CAmount much;
};

// Writes the refills in one transaction, each only while its row is still a limited quota with
// the refill switched on and of the same type (an administrator may have changed it since it
// was read). A row that no longer qualifies, or is gone, is passed over. True when the
// transaction committed; false (nothing written) on a database failure, which the engine reports.
bool RefillQuotaBalances(CDbEngine& engine, const std::vector<QuotaRefill>& refills);
