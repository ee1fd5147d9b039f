// Identification of a job's print server, printer, user and computer, with the creation of the
// ones the directory lacks while auto-discovery is on. Each object created gets a quota and a
// restriction of its own from its kind's default settings.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/DbEngine30/JobRunState.h"
#include "Kestrum/DbEngine30/NewObjectRows.h"
#include "common/DebugTrace.h"
#include "common/StringUtil.h"

#include <locale>

namespace {

// The defaults a new object of one kind starts with.
struct NewObjectDefaults {
  int32_t groupId;
  int32_t groupAutodetect;
  CAmount quotaAccount;
  int32_t quotaAccountType, quotaIsUpdate, quotaUpdateType;
  CAmount quotaUpdateMuch;
  int32_t quotaUpdateWhen;
  int32_t isPagesOver, pagesOver, isSizeOver;
  float sizeMegOver;
  int32_t isDocTitle;
  std::u16string docTitle;
  int32_t isColor, isDuplex;
};

NewObjectDefaults UserDefaults(const ServerSettings& s) {
  return {s.DefUserGroupID, s.DefUserGroupAutodetect, s.DefUserQuotaAccount, s.DefUserQuotaAccountType,
          s.DefUserQuotaIsUpdate, s.DefUserQuotaUpdateType, s.DefUserQuotaUpdateMuch, s.DefUserQuotaUpdateWhen,
          s.DefUserRestrictionIsPagesOver, s.DefUserRestrictionPagesOver, s.DefUserRestrictionIsSizeOver,
          s.DefUserRestrictionSizeMegOver, s.DefUserRestrictionIsDocTitle, s.DefUserRestrictionDocTitle,
          s.DefUserRestrictionIsColor, s.DefUserRestrictionDuplex};
}

NewObjectDefaults ComputerDefaults(const ServerSettings& s) {
  return {s.DefComputerGroupID, s.DefComputerGroupAutodetect, s.DefComputerQuotaAccount,
          s.DefComputerQuotaAccountType, s.DefComputerQuotaIsUpdate, s.DefComputerQuotaUpdateType,
          s.DefComputerQuotaUpdateMuch, s.DefComputerQuotaUpdateWhen, s.DefComputerRestrictionIsPagesOver,
          s.DefComputerRestrictionPagesOver, s.DefComputerRestrictionIsSizeOver,
          s.DefComputerRestrictionSizeMegOver, s.DefComputerRestrictionIsDocTitle,
          s.DefComputerRestrictionDocTitle, s.DefComputerRestrictionIsColor, s.DefComputerRestrictionDuplex};
}

NewObjectDefaults PrinterDefaults(const ServerSettings& s) {
  return {s.DefPrinterGroupID, s.DefPrinterGroupAutodetect, s.DefPrinterQuotaAccount,
          s.DefPrinterQuotaAccountType, s.DefPrinterQuotaIsUpdate, s.DefPrinterQuotaUpdateType,
          s.DefPrinterQuotaUpdateMuch, s.DefPrinterQuotaUpdateWhen, s.DefPrinterRestrictionIsPagesOver,
          s.DefPrinterRestrictionPagesOver, s.DefPrinterRestrictionIsSizeOver,
          s.DefPrinterRestrictionSizeMegOver, s.DefPrinterRestrictionIsDocTitle, s.DefPrinterRestrictionDocTitle,
          s.DefPrinterRestrictionIsColor, s.DefPrinterRestrictionDuplex};
}

// The accounts and group of a new object. The quota and restriction rows are made first and
// stay even when the object itself cannot be added.
struct NewObjectRows {
  uint32_t groupId = 0, quotaId = 0, restrictionId = 0;
};

// False, with nothing made, when the group look-up could not be made.
bool MakeObjectRows(CDbEngine& engine, const NewObjectDefaults& d, const std::u16string& groupAccount,
                    NewObjectRows& rows) {
  rows.groupId = static_cast<uint32_t>(d.groupId);
  if (d.groupAutodetect != 0) {
    uint32_t found = 0;
    const CDbEngine::Lookup group = engine.FindGroupIdByObjectName(groupAccount, found);
    if (group == CDbEngine::Lookup::kFailed) return false;
    if (found != 0) rows.groupId = found;
  }
  rows.restrictionId = engine.AddNewRestriction(d.isPagesOver, d.pagesOver, d.isSizeOver, d.sizeMegOver,
                                                d.isDocTitle, d.docTitle, d.isColor, d.isDuplex);
  rows.quotaId = engine.AddNewQuota(d.quotaAccount, static_cast<uint32_t>(d.quotaAccountType),
                                    static_cast<uint32_t>(d.quotaIsUpdate), static_cast<uint32_t>(d.quotaUpdateType),
                                    d.quotaUpdateMuch, static_cast<uint32_t>(d.quotaUpdateWhen));
  return true;
}

using Lookup = CDbEngine::Lookup;

// Upper case as the directory compares user names: every letter with a simple upper-case
// form, not only a-z.
std::u16string UserNameKey(std::u16string_view name) {
  static const std::locale locale = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  std::u16string key;
  key.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'\\') continue;
    if (c >= 0xD800 && c <= 0xDFFF) {
      key.push_back(c);
      continue;
    }
    key.push_back(static_cast<char16_t>(ctype.toupper(static_cast<wchar_t>(c))));
  }
  return key;
}

bool Blank(const std::u16string& name) { return TrimWhitespace(name).empty(); }

}  // namespace

void CDbEngine::FindJobPrintServer(JobRunState& run, const std::u16string& printServerName) {
  WriteDebugTrace(u"process find printserver ... ", printServerName, __FILE__, __func__, __LINE__);
  const ServerSettings& s = *run.settings;
  const Lookup found = FindComputerByName(printServerName, run.printServer, run.printServerId);
  if (found == Lookup::kFailed) {
    run.lookupFailed = true;
    return;
  }
  if (found == Lookup::kMissing && s.ComputerAutoDiscovery != 0 && !Blank(printServerName)) {
    NewObjectRows rows;
    if (!MakeObjectRows(*this, ComputerDefaults(s), printServerName + u"$", rows)) {
      run.lookupFailed = true;
      return;
    }
    const uint32_t added = AddNewComputer(static_cast<int32_t>(rows.groupId), static_cast<int32_t>(rows.quotaId),
                                          static_cast<int32_t>(rows.restrictionId), printServerName, 1);
    if (added != 0) {
      run.reloadFlags.ReloadPrintServers = 1;
      run.reloadFlags.ReloadComputers = 1;
      run.reloadFlags.ReloadAccessServers = 1;
      run.reloadFlags.ReloadQuotas = 1;
      run.reloadFlags.ReloadRestrictions = 1;
    }
    if (FindComputerByName(printServerName, run.printServer, run.printServerId) == Lookup::kFailed) {
      run.lookupFailed = true;
      return;
    }
  }
  // An unknown or disabled print server never refuses a job.
  WriteDebugTrace(u"process find printserver ok - ", IntToText(static_cast<int32_t>(run.printServerId)), __FILE__,
                  __func__, __LINE__);
}

bool CDbEngine::FindJobPrinter(JobRunState& run) {
  const std::u16string& name = run.job.pPrinterName;
  WriteDebugTrace(u"process find printer ... ", name, __FILE__, __func__, __LINE__);
  const ServerSettings& s = *run.settings;
  // Without a print server the job's printer is a network printer.
  const int32_t serverId = run.printServerId < 1 ? -1 : static_cast<int32_t>(run.printServerId);
  uint32_t id = 0;
  const Lookup found = FindPrinterByName(name, run.printer, id, serverId);
  if (found == Lookup::kFailed) {
    run.lookupFailed = true;
    return false;
  }
  if (found == Lookup::kFound) {
    run.printerId = static_cast<int32_t>(id);
    WriteDebugTrace(u"process find printer point 7", u"", __FILE__, __func__, __LINE__);
    if (run.printer.Enabled == 0) run.Refuse(105);
  } else {
    WriteDebugTrace(u"process find printer point 1", u"", __FILE__, __func__, __LINE__);
    if (s.PrinterAutoDiscovery != 0 && !Blank(name)) {
      WriteDebugTrace(u"process find printer point 2", u"", __FILE__, __func__, __LINE__);
      const NewObjectDefaults d = PrinterDefaults(s);
      if (d.groupAutodetect != 0) {
        WriteDebugTrace(u"process find printer point 3", u"", __FILE__, __func__, __LINE__);
        WriteDebugTrace(u"process find printer point 4", u"", __FILE__, __func__, __LINE__);
      }
      WriteDebugTrace(u"process find printer point 5", u"", __FILE__, __func__, __LINE__);
      NewObjectRows rows;
      if (!MakeObjectRows(*this, d, name, rows)) {
        run.lookupFailed = true;
        return false;
      }
      const uint32_t added =
          AddNewPrinter(rows.groupId, run.printServerId, rows.quotaId, rows.restrictionId, name, s.DefPrinterEnabled,
                        s.DefPrinterMonitored, 0, name, s.DefPaperCostType, s.DefPaperCostSheetGrayCost,
                        s.DefPaperCostSheetColorCost, s.DefPaperCostSheetDuplexDiscount, s.DefPaperCostSquareGrayCost,
                        s.DefPaperCostSquareColorCost, s.DefPaperCostSquareDuplexDiscount, s.DefPaperCostLengthGrayCost,
                        s.DefPaperCostLengthColorCost, s.DefPaperCostLengthDuplexDiscount, 0, 0, 0, 1);
      WriteDebugTrace(u"process find printer point 6", u"", __FILE__, __func__, __LINE__);
      if (added != 0) {
        run.reloadFlags.ReloadPrinters = 1;
        run.reloadFlags.ReloadQuotas = 1;
        run.reloadFlags.ReloadRestrictions = 1;
      }
      const Lookup again = FindPrinterByName(name, run.printer, id, serverId);
      if (again == Lookup::kFailed) {
        run.lookupFailed = true;
        return false;
      }
      if (again == Lookup::kFound) run.printerId = static_cast<int32_t>(id);
    }
    WriteDebugTrace(u"process find printer point 6.1", u"", __FILE__, __func__, __LINE__);
    if (run.printerId != -1) {
      // A printer created disabled refuses its jobs until it is enabled.
      if (run.printer.Enabled == 0) run.Refuse(105);
    } else if (s.PrinterUnknownRestrict != 0) {
      run.Refuse(102);
    }
  }
  // A black-and-white printer counts and prices every job as monochrome.
  if (run.printerId != -1 && run.printer.bw != 0 && run.job.pDevMode) run.job.pDevMode->dmColor = DMCOLOR_MONOCHROME;
  // Ignored after the disabled test: an ignored printer prints even when disabled.
  if (run.printer.ig != 0) {
    WriteDebugTrace(u"print job from printer ignored ", name, __FILE__, __func__, __LINE__);
    return true;
  }
  WriteDebugTrace(u"process find printer point 10", u"", __FILE__, __func__, __LINE__);
  WriteDebugTrace(u"process find printer ok - ", IntToText(run.printerId), __FILE__, __func__, __LINE__);
  return false;
}

void CDbEngine::FindJobUser(JobRunState& run) {
  const std::u16string& name = run.job.pUserName;
  WriteDebugTrace(u"process find user ... ", name, __FILE__, __func__, __LINE__);
  const ServerSettings& s = *run.settings;
  // A removed user keeps its row for the print log, but never takes new jobs.
  const Lookup byName = FindUserByName(name, run.user, run.userId);
  if (byName == Lookup::kFailed) {
    run.lookupFailed = true;
    return;
  }
  bool found = byName == Lookup::kFound && run.user.Removed == 0;
  if (!found) {
    run.user = UserComputerRecord{};
    run.userId = 0;
    // "DOMAIN\user" and "DOMAINuser" name one account; a removed user never matches.
    const std::u16string key = UserNameKey(name);
    std::map<uint32_t, UserComputerRecord> users;
    if (IsDbConfigured() && !LoadUsers(users)) {
      run.lookupFailed = true;
      return;
    }
    for (const auto& [id, user] : users) {
      if (user.Removed != 0 || UserNameKey(user.Name) != key) continue;
      run.user = user;
      run.userId = id;
      found = true;
      break;
    }
  }
  if (run.allowed) {
    if (!found) {
      if (s.UserAutoDiscovery != 0 && !Blank(name)) {
        NewObjectRows rows;
        if (!MakeObjectRows(*this, UserDefaults(s), name, rows)) {
          run.lookupFailed = true;
          return;
        }
        const uint32_t added = AddNewUser(static_cast<int32_t>(rows.groupId), static_cast<int32_t>(rows.quotaId),
                                          static_cast<int32_t>(rows.restrictionId), name, 1);
        if (added != 0) {
          run.reloadFlags.ReloadUsers = 1;
          run.reloadFlags.ReloadAccessUsers = 1;
          run.reloadFlags.ReloadQuotas = 1;
          run.reloadFlags.ReloadRestrictions = 1;
        }
        const Lookup again = FindUserByName(name, run.user, run.userId);
        if (again == Lookup::kFailed) {
          run.lookupFailed = true;
          return;
        }
        found = again == Lookup::kFound && run.user.Removed == 0;
        if (!found) {
          run.user = UserComputerRecord{};
          run.userId = 0;
        }
        if (found) {
          if (run.user.Enabled == 0 && !run.PrinterExempts()) run.Refuse(103);
        } else if (s.UserUnknownRestrict != 0 && !run.PrinterExempts()) {
          run.Refuse(100);
        }
      } else if (s.UserUnknownRestrict != 0 && !run.PrinterExempts()) {
        run.Refuse(100);
      }
    } else if (run.user.Enabled == 0 && !run.PrinterExempts()) {
      run.Refuse(103);
    }
  }
  WriteDebugTrace(u"process find user ok ", IntToText(static_cast<int32_t>(run.userId)), __FILE__, __func__, __LINE__);
}

void CDbEngine::FindJobComputer(JobRunState& run) {
  const std::u16string& name = run.computerName;
  WriteDebugTrace(u"process find computer ... ", name, __FILE__, __func__, __LINE__);
  const ServerSettings& s = *run.settings;
  const Lookup found = FindComputerByName(name, run.computer, run.computerId);
  if (found == Lookup::kFailed) {
    run.lookupFailed = true;
    return;
  }
  if (!run.allowed) {
    // A refused job only learns its computer: nothing is created or refused.
  } else if (found == Lookup::kFound) {
    if (run.computer.Enabled == 0 && !run.PrinterExempts()) run.Refuse(104);
  } else if (s.ComputerAutoDiscovery != 0 && !Blank(name)) {
    NewObjectRows rows;
    if (!MakeObjectRows(*this, ComputerDefaults(s), name + u"$", rows)) {
      run.lookupFailed = true;
      return;
    }
    const uint32_t added = AddNewComputer(static_cast<int32_t>(rows.groupId), static_cast<int32_t>(rows.quotaId),
                                          static_cast<int32_t>(rows.restrictionId), name, 1);
    if (added != 0) {
      run.reloadFlags.ReloadComputers = 1;
      run.reloadFlags.ReloadQuotas = 1;
      run.reloadFlags.ReloadRestrictions = 1;
    }
    const Lookup again = FindComputerByName(name, run.computer, run.computerId);
    if (again == Lookup::kFailed) {
      run.lookupFailed = true;
      return;
    }
    if (again == Lookup::kFound) {
      if (run.computer.Enabled == 0 && !run.PrinterExempts()) run.Refuse(104);
    } else if (s.ComputerUnknownRestrict != 0 && !run.PrinterExempts()) {
      run.Refuse(101);
    }
  } else if (s.ComputerUnknownRestrict != 0 && !run.PrinterExempts()) {
    run.Refuse(101);
  }
  WriteDebugTrace(u"process find computer ok - ", IntToText(static_cast<int32_t>(run.computerId)), __FILE__,
                  __func__, __LINE__);
}

bool AddNewObjectRows(CDbEngine& engine, int32_t kind, const std::u16string& groupAccount, uint32_t& groupId,
                      uint32_t& quotaId, uint32_t& restrictionId) {
  const auto settings = engine.GetServerSettings();
  NewObjectRows rows;
  if (!MakeObjectRows(engine, kind == 3 ? ComputerDefaults(*settings) : PrinterDefaults(*settings), groupAccount, rows))
    return false;
  groupId = rows.groupId;
  quotaId = rows.quotaId;
  restrictionId = rows.restrictionId;
  return true;
}
