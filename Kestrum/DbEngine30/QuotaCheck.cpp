// The quota check of the job pipeline and of the print-release charge.
#include "Kestrum/DbEngine30/DbEngine.h"

#include <algorithm>

static constexpr JobReason kQuotaReason[6] = {10, 11, 12, 13, 14, 15};

int32_t CDbEngine::CheckQuotas(const uint32_t (&ids)[6], const QuotaRecord (&quotas)[6],
                               std::vector<uint32_t>& chargeIds, std::vector<QuotaRecord>& chargeRecords,
                               EntryRecord& entry) {
  chargeIds.clear();
  chargeRecords.clear();
  entry.Reason = 0;
  auto refuse = [&](int i) {
    entry.Reason = kQuotaReason[i];
    entry.Status = 0;
    chargeIds.clear();
    chargeRecords.clear();
    return 1;
  };
  auto list = [&](int i) {
    QuotaRecord charged = quotas[i];
    charged.Account -= entry.Cost;
    chargeIds.push_back(ids[i]);
    chargeRecords.push_back(charged);
  };
  // The objects' own quotas: each is tested and listed, a shared one once per object, always
  // with the same balance after one cost, so writing the list charges it once.
  for (int i = 0; i < 3; ++i) {
    if (ids[i] == 0 || quotas[i].AccountType == 0) continue;
    if (quotas[i].Account < entry.Cost) return refuse(i);
    list(i);
  }
  // A group quota that is listed already (two of the job's groups are one group) has been
  // tested: it is charged once and does not refuse the job.
  for (int i = 3; i < 6; ++i) {
    if (ids[i] == 0 || quotas[i].AccountType == 0) continue;
    if (std::find(chargeIds.begin(), chargeIds.end(), ids[i]) != chargeIds.end()) continue;
    if (quotas[i].Account < entry.Cost) return refuse(i);
    list(i);
  }
  return 0;
}
