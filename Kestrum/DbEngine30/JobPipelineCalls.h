// What the job pipeline calls of the pricing, the checks and the messages to the user, in one
// place: each call here passes the pipeline's values on to the operation that does the work.
#pragma once

#include "Kestrum/DbEngine30/RowRecords.h"
#include "platform/spooler/JobInfo.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class CDbEngine;
struct ClientSession;

// The job's numbers and price at intake: PaperTypeID, Copies, Color, Duplex and Cost of the
// entry (whose TotalPages is set), and the paper type found.
void PriceJobAtIntake(CDbEngine& engine, const PrinterRecord& printer, int32_t printerId, const DEVMODEW& devMode,
                      EntryRecord& entry, PaperTypeRecord& paperType);

// The restriction check: 1 refused (entry Status 0 and Reason set), 0 passed.
int32_t CheckJobRestrictions(CDbEngine& engine, const uint32_t (&ids)[6], const RestrictionRecord (&records)[6],
                             EntryRecord& entry);
// The quota check: 1 refused (lists empty), 0 accepted with the quotas to charge listed.
int32_t CheckJobQuotas(CDbEngine& engine, const uint32_t (&ids)[6], const QuotaRecord (&quotas)[6],
                       std::vector<uint32_t>& chargeIds, std::vector<QuotaRecord>& chargeRecords, EntryRecord& entry);

// The key name of a reason code for the user's messages and the OnPrint script.
std::u16string JobReasonName(int32_t reason);

// The six objects of a job (user, computer, printer, their groups) with what the job takes
// from each one's quota.
struct JobObjectAmounts {
  std::u16string names[6];
  CAmount amounts[6];
};

// Asks the user whether the job may print; false: cancelled.
bool AskUserToPrint(CDbEngine& engine, std::list<ClientSession>& clients, const std::u16string& userName,
                    const std::u16string& computerName, const EntryRecord& entry, const PaperTypeRecord& paperType,
                    const JobObjectAmounts& amounts);
// Tells the user's desktop client about the decided job.
void SendJobReportToUser(CDbEngine& engine, std::list<ClientSession>& clients, const std::u16string& userName,
                         const std::u16string& computerName, const EntryRecord& entry, const PrinterRecord& printer,
                         const PaperTypeRecord& paperType);
// A message box in the computer's terminal session; true when shown.
bool SendUserSessionMessage(CDbEngine& engine, const std::u16string& computerName, const std::u16string& text);
// The messenger's message to the computer.
void SendUserNetMessage(const std::u16string& computerName, const std::u16string& text);
// The message to the user's desktop client.
void SendUserClientNotify(CDbEngine& engine, std::list<ClientSession>& clients, const std::u16string& userName,
                          const std::u16string& computerName, const EntryRecord& entry, const std::u16string& text);
