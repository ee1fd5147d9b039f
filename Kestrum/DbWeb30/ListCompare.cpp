// The sorts of the lists and their comparators: print-log rows, statistics rows and ids of
// cached directory objects.
#include "Kestrum/DbWeb30/ListCaches.h"

#include "Kestrum/DbWeb30/ListSearch.h"
#include "Kestrum/DbWeb30/ListSort.h"
#include "Kestrum/DbWeb30/PrinterStatusText.h"

namespace {

int32_t PrintedPages(const EntryRecord& row) { return row.Status == 1 ? row.TotalPages : 0; }
// Held rows (status 2 and 3) count their pages as rejected here.
int32_t RejectedPages(const EntryRecord& row) { return row.Status != 1 ? row.TotalPages : 0; }

// Texts, then the tie-break when they are exactly equal.
template <typename TieBreak>
bool TextsThen(const std::u16string& a, const std::u16string& b, int32_t direction, TieBreak tie) {
  return a == b ? tie() : CompareTextNoCase(a, b, direction);
}

template <typename TieBreak>
bool IntsThen(int32_t a, int32_t b, int32_t direction, TieBreak tie) {
  return a == b ? tie() : CompareInts(a, b, direction);
}

}  // namespace

bool ListCaches::CompareLogRows(const EntryRecord& a, const EntryRecord& b, int32_t /*kind*/, int32_t direction,
                                int32_t column) const {
  switch (column) {
    case 7: return direction == kSortAscending ? a.DTime >= b.DTime : a.DTime < b.DTime;
    case 8:
      return a.PrinterID != b.PrinterID &&
             CompareTextNoCase(GetPrinterFullName(a.PrinterID), GetPrinterFullName(b.PrinterID), direction);
    case 9:
      return a.PaperTypeID != b.PaperTypeID &&
             CompareTextNoCase(GetPaperTypeName(a.PaperTypeID), GetPaperTypeName(b.PaperTypeID), direction);
    case 10: return CompareInts(PrintedPages(a), PrintedPages(b), direction);
    case 11: return CompareInts(RejectedPages(a), RejectedPages(b), direction);
    case 12: return CompareFloats(a.Cost.ToFloat(), b.Cost.ToFloat(), direction);
    case 13: return CompareTextNoCase(a.Document, b.Document, direction);
    case 14: return CompareInts(a.Color, b.Color, direction);
    case 15: return CompareInts(a.Duplex, b.Duplex, direction);
    case 16: return CompareInts(a.JobSize, b.JobSize, direction);
    case 17: return CompareInts(a.Reason, b.Reason, direction);
    case 18:
      return a.UserID != b.UserID &&
             CompareTextNoCase(GetUserNameById(a.UserID), GetUserNameById(b.UserID), direction);
    case 19:
      return a.ComputerID != b.ComputerID &&
             CompareTextNoCase(GetComputerNameById(a.ComputerID), GetComputerNameById(b.ComputerID), direction);
    case 20:
      return a.PrinterID != b.PrinterID &&
             CompareTextNoCase(GetPrinterServerName(a.PrinterID), GetPrinterServerName(b.PrinterID), direction);
    default: return false;
  }
}

bool ListCaches::CompareStatRows(const PrintInfoRecord& a, const PrintInfoRecord& b, int32_t /*kind*/,
                                 int32_t direction, int32_t column) {
  switch (column) {
    case 1: return a.Name != b.Name && CompareTextNoCase(a.Name, b.Name, direction);
    case 10: return CompareInts(a.PrintedPages, b.PrintedPages, direction);
    case 11: return CompareInts(a.RejectedPages, b.RejectedPages, direction);
    case 34: return CompareFloats(a.PrintedCost.ToFloat(), b.PrintedCost.ToFloat(), direction);
    case 35: return CompareFloats(a.RejectedCost.ToFloat(), b.RejectedCost.ToFloat(), direction);
    case 36: return a.StatusText != b.StatusText && CompareTextNoCase(a.StatusText, b.StatusText, direction);
    default: return false;
  }
}

bool ListCaches::CompareObjects(int32_t a, int32_t b, int32_t kind, int32_t direction, int32_t column) const {
  // Keys of the related records; an id of 0 or one not cached reads as empty text or 0.
  auto groupName = [&](int32_t id) {
    const auto* group = id != 0 ? FindCached(Groups, id) : nullptr;
    return group ? group->Name : std::u16string();
  };
  auto balance = [&](int32_t id) {
    const auto* quota = id != 0 ? FindCached(Quotas, id) : nullptr;
    return quota ? quota->Account.value : 0;
  };
  auto quotaText = [&](int32_t id) {
    const auto* quota = id != 0 ? FindCached(Quotas, id) : nullptr;
    return quota ? Engine->GetQuotaDescription(*quota) : std::u16string();
  };
  auto restrictionText = [&](int32_t id) {
    const auto* restriction = id != 0 ? FindCached(Restrictions, id) : nullptr;
    return restriction ? Engine->GetRestrictionShortDescription(*restriction) : std::u16string();
  };
  auto computerName = [&](int32_t id) {
    const auto* computer = id != 0 ? FindCached(Computers, id) : nullptr;
    return computer ? computer->Name : std::u16string();
  };

  switch (kind) {
    case kGridUsers:
    case kGridComputers:
    case kGridGroups: {
      // Users and computers share their record; groups have no group of their own.
      const UserComputerRecord* ua = nullptr;
      const UserComputerRecord* ub = nullptr;
      const GroupRecord* ga = nullptr;
      const GroupRecord* gb = nullptr;
      if (kind == kGridGroups) {
        ga = FindCached(Groups, a);
        gb = FindCached(Groups, b);
        if (!ga || !gb) return false;
      } else {
        const auto& cache = kind == kGridUsers ? Users : Computers;
        ua = FindCached(cache, a);
        ub = FindCached(cache, b);
        if (!ua || !ub) return false;
      }
      const std::u16string& nameA = ua ? ua->Name : ga->Name;
      const std::u16string& nameB = ub ? ub->Name : gb->Name;
      const int32_t quotaA = ua ? ua->QuotaID : ga->QuotaID, quotaB = ub ? ub->QuotaID : gb->QuotaID;
      const int32_t restrA = ua ? ua->RestrictionID : ga->RestrictionID;
      const int32_t restrB = ub ? ub->RestrictionID : gb->RestrictionID;
      auto byName = [&] { return CompareTextNoCase(nameA, nameB, kSortAscending); };
      switch (column) {
        case 1: return nameA != nameB && CompareTextNoCase(nameA, nameB, direction);
        case 2:
          if (!ua) return false;
          return TextsThen(groupName(ua->GroupID), groupName(ub->GroupID), direction, byName);
        case 3:
          return IntsThen(ua ? ua->Enabled : ga->Enabled, ub ? ub->Enabled : gb->Enabled, direction, byName);
        case 4: return IntsThen(balance(quotaA), balance(quotaB), direction, byName);
        case 5: return TextsThen(quotaText(quotaA), quotaText(quotaB), direction, byName);
        case 6: return TextsThen(restrictionText(restrA), restrictionText(restrB), direction, byName);
        default: return false;
      }
    }
    case kGridPrinters: {
      const auto* pa = FindCached(Printers, a);
      const auto* pb = FindCached(Printers, b);
      if (!pa || !pb) return false;
      const std::u16string nameA = PrinterSortName(*pa), nameB = PrinterSortName(*pb);
      auto byName = [&] { return CompareTextNoCase(nameA, nameB, kSortAscending); };
      switch (column) {
        case 1: return nameA != nameB && CompareTextNoCase(nameA, nameB, direction);
        case 2: return TextsThen(groupName(pa->GroupID), groupName(pb->GroupID), direction, byName);
        case 3: return IntsThen(pa->Enabled, pb->Enabled, direction, byName);
        case 4: return IntsThen(balance(pa->QuotaID), balance(pb->QuotaID), direction, byName);
        case 5: return TextsThen(quotaText(pa->QuotaID), quotaText(pb->QuotaID), direction, byName);
        case 6:
          return TextsThen(restrictionText(pa->RestrictionID), restrictionText(pb->RestrictionID), direction, byName);
        case 19: return TextsThen(computerName(pa->ComputerID), computerName(pb->ComputerID), direction, byName);
        case 31: return IntsThen(pa->Monitored, pb->Monitored, direction, byName);
        case 32:
          return IntsThen(IsPrinterInError(pa->Status, pa->StatusJob) ? 1 : 0,
                          IsPrinterInError(pb->Status, pb->StatusJob) ? 1 : 0, direction, byName);
        case 33: return IntsThen(pa->Networked, pb->Networked, direction, byName);
        default: return false;
      }
    }
    case kGridPrintServers: {
      const auto* sa = FindCached(PrintServers, a);
      const auto* sb = FindCached(PrintServers, b);
      if (!sa || !sb) return false;
      auto enabled = [&](int32_t id) {
        const auto* account = FindCached(AccessServers, id);
        return account ? account->Enabled : 1;
      };
      auto byName = [&] { return CompareTextNoCase(sa->Name, sb->Name, kSortAscending); };
      switch (column) {
        case 1: return sa->Name != sb->Name && CompareTextNoCase(sa->Name, sb->Name, direction);
        case 3: return IntsThen(enabled(a), enabled(b), direction, byName);
        case 8: {
          const std::u16string na = GetServerPrinterNames(a, u", "), nb = GetServerPrinterNames(b, u", ");
          return na != nb && CompareTextNoCase(na, nb, direction);
        }
        default: return false;
      }
    }
    case kGridPaperTypes:
    case kGridPaperCosts: {
      const PaperTypeRecord* ta = nullptr;
      const PaperTypeRecord* tb = nullptr;
      const PaperCostRecord* ca = nullptr;
      const PaperCostRecord* cb = nullptr;
      if (kind == kGridPaperTypes) {
        ta = FindCached(PaperTypes, a);
        tb = FindCached(PaperTypes, b);
        if (!ta || !tb) return false;
      } else {
        ca = FindCached(PaperCosts, a);
        cb = FindCached(PaperCosts, b);
        if (!ca || !cb) return false;
      }
      switch (column) {
        case 1:
          return CompareTextNoCase(ta ? ta->Name : GetPaperTypeName(ca->PaperID),
                                   tb ? tb->Name : GetPaperTypeName(cb->PaperID), direction);
        case 21:
          return CompareTextNoCase(ta ? ta->Format : GetPaperFormat(ca->PaperID),
                                   tb ? tb->Format : GetPaperFormat(cb->PaperID), direction);
        case 22: return CompareInts((ta ? ta->GrayCost : ca->GrayCost).value, (tb ? tb->GrayCost : cb->GrayCost).value, direction);
        case 23:
          return CompareInts((ta ? ta->ColorCost : ca->ColorCost).value, (tb ? tb->ColorCost : cb->ColorCost).value,
                             direction);
        case 24:
          return CompareInts((ta ? ta->DGrayCost : ca->DGrayCost).value, (tb ? tb->DGrayCost : cb->DGrayCost).value,
                             direction);
        case 25:
          return CompareInts((ta ? ta->DColorCost : ca->DColorCost).value,
                             (tb ? tb->DColorCost : cb->DColorCost).value, direction);
        default: return false;
      }
    }
    case kGridPaidCards: {
      const auto* ka = FindCached(PaidCards, a);
      const auto* kb = FindCached(PaidCards, b);
      if (!ka || !kb) return false;
      auto byCode = [&] { return CompareTextNoCase(ka->CardCode, kb->CardCode, kSortAscending); };
      auto nameOr = [&](const auto& cache, int32_t id) {
        const auto* record = id != 0 ? FindCached(cache, id) : nullptr;
        return record ? record->Name : std::u16string(u"Undefined");
      };
      switch (column) {
        case 1: return CompareTextNoCase(ka->CardCode, kb->CardCode, direction);
        case 12: return CompareInts(ka->PCValue.value, kb->PCValue.value, direction);
        case 18: return TextsThen(nameOr(Users, ka->UserID), nameOr(Users, kb->UserID), direction, byCode);
        case 19:
          return TextsThen(nameOr(Computers, ka->ComputerID), nameOr(Computers, kb->ComputerID), direction, byCode);
        case 26: return CompareInts(ka->IsUsed, kb->IsUsed, direction);
        case 27: return CompareTimes(ka->Created, kb->Created, direction);
        case 28:
          if (ka->IsUsed == 0 && kb->IsUsed == 0) return byCode();
          if (ka->IsUsed == 1 && kb->IsUsed == 1) return CompareTimes(ka->Used, kb->Used, direction);
          if (ka->IsUsed == 1 && kb->IsUsed == 0) return direction == kSortAscending;
          if (ka->IsUsed == 0 && kb->IsUsed == 1) return direction != kSortAscending;
          return false;
        case 29: return CompareTimes(ka->Expired, kb->Expired, direction);
        case 30: return CompareInts(a, b, direction);
        default: return false;
      }
    }
    default: return false;
  }
}

void ListCaches::SortLogRows(std::vector<EntryRecord>& rows, int32_t kind, int32_t direction, int32_t column) const {
  ShellSort(rows, [&](const EntryRecord& a, const EntryRecord& b) { return CompareLogRows(a, b, kind, direction, column); });
}

void ListCaches::SortStatRows(std::vector<PrintInfoRecord>& rows, int32_t kind, int32_t direction,
                              int32_t column) const {
  ShellSort(rows, [&](const PrintInfoRecord& a, const PrintInfoRecord& b) {
    return CompareStatRows(a, b, kind, direction, column);
  });
}

void ListCaches::SortObjectIds(std::vector<int32_t>& ids, int32_t kind, int32_t direction, int32_t column) const {
  ShellSort(ids, [&](int32_t a, int32_t b) { return CompareObjects(a, b, kind, direction, column); });
}
