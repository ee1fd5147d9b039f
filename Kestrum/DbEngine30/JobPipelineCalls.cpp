// The pipeline's calls into pricing, checks and messages.
#include "Kestrum/DbEngine30/JobPipelineCalls.h"

#include "Kestrum/DbEngine30/DbEngine.h"

void PriceJobAtIntake(CDbEngine& engine, const PrinterRecord& /*printer*/, int32_t /*printerId*/,
                      const DEVMODEW& devMode, EntryRecord& entry, PaperTypeRecord& paperType) {
  const auto s = engine.GetServerSettings();
  entry.Color = devMode.dmColor == DMCOLOR_COLOR ? 1 : 0;
  entry.Duplex = devMode.dmDuplex != DMDUP_SIMPLEX ? 1 : 0;
  entry.Copies = (devMode.dmFields & DM_COPIES) ? devMode.dmCopies : 1;
  uint32_t id = 0;
  if ((devMode.dmFields & DM_PAPERSIZE) &&
      engine.QuickGetPaperType(static_cast<uint32_t>(devMode.dmPaperSize), paperType, id))
    entry.PaperTypeID = static_cast<int32_t>(id);
  const CAmount price = entry.Color ? (entry.Duplex ? s->DefDColorCost : s->DefColorCost)
                                    : (entry.Duplex ? s->DefDGrayCost : s->DefGrayCost);
  entry.Cost = price * entry.TotalPages;
}

int32_t CheckJobRestrictions(CDbEngine& /*engine*/, const uint32_t (&/*ids*/)[6],
                             const RestrictionRecord (&/*records*/)[6], EntryRecord& entry) {
  if (entry.Reason != 0) {
    entry.Status = 0;
    return 1;
  }
  return 0;
}

int32_t CheckJobQuotas(CDbEngine& /*engine*/, const uint32_t (&ids)[6], const QuotaRecord (&quotas)[6],
                       std::vector<uint32_t>& chargeIds, std::vector<QuotaRecord>& chargeRecords, EntryRecord& entry) {
  return CDbEngine::DefaultCheckQuotas(ids, quotas, chargeIds, chargeRecords, entry);
}

std::u16string JobReasonName(int32_t reason) { return reason == 0 ? u"OK" : u"NO_CODE"; }

bool AskUserToPrint(CDbEngine&, std::list<ClientSession>&, const std::u16string&, const std::u16string&,
                    const EntryRecord&, const PaperTypeRecord&, const JobObjectAmounts&) {
  return true;
}
void SendJobReportToUser(CDbEngine&, std::list<ClientSession>&, const std::u16string&, const std::u16string&,
                         const EntryRecord&, const PrinterRecord&, const PaperTypeRecord&) {}
bool SendUserSessionMessage(CDbEngine&, const std::u16string&, const std::u16string&) { return false; }
void SendUserNetMessage(const std::u16string&, const std::u16string&) {}
void SendUserClientNotify(CDbEngine&, std::list<ClientSession>&, const std::u16string&, const std::u16string&,
                          const EntryRecord&, const std::u16string&) {}
