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
    case 10: return CompareSums(a.PrintedPages, b.PrintedPages, direction);
    case 11: return CompareSums(a.RejectedPages, b.RejectedPages, direction);
    case 34: return CompareSums(a.PrintedCost, b.PrintedCost, direction);
    case 35: return CompareSums(a.RejectedCost, b.RejectedCost, direction);
    case 36: return a.StatusText != b.StatusText && CompareTextNoCase(a.StatusText, b.StatusText, direction);
    default: return false;
  }
}

namespace {

// How two objects' keys compare for one kind and column.
enum class ObjectRule {
  None,          // no key: false
  Text,          // texts
  TextThenName,  // texts; exactly equal texts by name ascending
  IntThenName,   // integers; equal integers by name ascending
  Int,           // integers
  Time,          // times
  Used,          // prepaid cards by use: see CompareObjectKeys
};

// What an object is compared by, worked out once per object. name is the tie-break text
// (the display name, or the card code).
struct ObjectKey {
  bool found = false;
  std::u16string text;
  std::u16string name;
  std::u16string foldedText;  // text and name with A to Z folded, compared by code unit
  std::u16string foldedName;
  int64_t number = 0;  // a count, a flag or an amount in thousandths
  time_t time = 0;
};

ObjectRule RuleOf(int32_t kind, int32_t column) {
  switch (kind) {
    case kGridUsers:
    case kGridComputers:
    case kGridGroups:
      switch (column) {
        case 1: return ObjectRule::Text;
        case 2: return kind == kGridGroups ? ObjectRule::None : ObjectRule::TextThenName;
        case 3:
        case 4: return ObjectRule::IntThenName;
        case 5:
        case 6: return ObjectRule::TextThenName;
        default: return ObjectRule::None;
      }
    case kGridPrinters:
      switch (column) {
        case 1: return ObjectRule::Text;
        case 2:
        case 5:
        case 6:
        case 19: return ObjectRule::TextThenName;
        case 3:
        case 4:
        case 31:
        case 32:
        case 33: return ObjectRule::IntThenName;
        default: return ObjectRule::None;
      }
    case kGridPrintServers:
      switch (column) {
        case 1:
        case 8: return ObjectRule::Text;
        case 3: return ObjectRule::IntThenName;
        default: return ObjectRule::None;
      }
    case kGridPaperTypes:
    case kGridPaperCosts:
      switch (column) {
        case 1:
        case 21: return ObjectRule::Text;
        case 22:
        case 23:
        case 24:
        case 25: return ObjectRule::Int;
        default: return ObjectRule::None;
      }
    case kGridPaidCards:
      switch (column) {
        case 1: return ObjectRule::Text;
        case 12:
        case 26:
        case 30: return ObjectRule::Int;
        case 18:
        case 19: return ObjectRule::TextThenName;
        case 27:
        case 29: return ObjectRule::Time;
        case 28: return ObjectRule::Used;
        default: return ObjectRule::None;
      }
    default: return ObjectRule::None;
  }
}

// Keys of the related records; an id of 0 or one not cached reads as empty text or 0.
std::u16string GroupName(const ListCaches& view, int32_t id) {
  const auto* group = id != 0 ? FindCached(view.Groups, id) : nullptr;
  return group ? group->Name : std::u16string();
}
int64_t Balance(const ListCaches& view, int32_t id) {
  const auto* quota = id != 0 ? FindCached(view.Quotas, id) : nullptr;
  return quota ? quota->Account.value : 0;
}
std::u16string QuotaText(const ListCaches& view, int32_t id) {
  const auto* quota = id != 0 ? FindCached(view.Quotas, id) : nullptr;
  return quota ? view.Engine->GetQuotaDescription(*quota) : std::u16string();
}
std::u16string RestrictionText(const ListCaches& view, int32_t id) {
  const auto* restriction = id != 0 ? FindCached(view.Restrictions, id) : nullptr;
  return restriction ? view.Engine->GetRestrictionShortDescription(*restriction) : std::u16string();
}
template <typename Map>
std::u16string NameOf(const std::shared_ptr<const Map>& cache, int32_t id, std::u16string_view missing) {
  const auto* record = id != 0 ? FindCached(cache, id) : nullptr;
  return record ? record->Name : std::u16string(missing);
}

// The key of the directory-account columns shared by users, computers, groups and printers.
void AccountKey(const ListCaches& view, ObjectKey& key, int32_t column, int32_t groupId, int32_t enabled,
                int32_t quotaId, int32_t restrictionId) {
  switch (column) {
    case 2: key.text = GroupName(view, groupId); break;
    case 3: key.number = enabled; break;
    case 4: key.number = Balance(view, quotaId); break;
    case 5: key.text = QuotaText(view, quotaId); break;
    case 6: key.text = RestrictionText(view, restrictionId); break;
    default: break;
  }
}

ObjectKey KeyOf(const ListCaches& view, int32_t id, int32_t kind, int32_t column, ObjectRule rule) {
  ObjectKey key;
  if (rule == ObjectRule::None) return key;
  switch (kind) {
    case kGridUsers:
    case kGridComputers: {
      const auto* record = FindCached(kind == kGridUsers ? view.Users : view.Computers, id);
      if (!record) return key;
      key.name = record->Name;
      if (column == 1) key.text = record->Name;
      AccountKey(view, key, column, record->GroupID, record->Enabled, record->QuotaID, record->RestrictionID);
      break;
    }
    case kGridGroups: {
      const auto* record = FindCached(view.Groups, id);
      if (!record) return key;
      key.name = record->Name;
      if (column == 1) key.text = record->Name;
      AccountKey(view, key, column, 0, record->Enabled, record->QuotaID, record->RestrictionID);
      break;
    }
    case kGridPrinters: {
      const auto* record = FindCached(view.Printers, id);
      if (!record) return key;
      key.name = view.PrinterSortName(*record);
      switch (column) {
        case 1: key.text = key.name; break;
        case 19: key.text = NameOf(view.Computers, record->ComputerID, u""); break;
        case 31: key.number = record->Monitored; break;
        case 32: key.number = IsPrinterInError(record->Status, record->StatusJob) ? 1 : 0; break;
        case 33: key.number = record->Networked; break;
        default:
          AccountKey(view, key, column, record->GroupID, record->Enabled, record->QuotaID, record->RestrictionID);
      }
      break;
    }
    case kGridPrintServers: {
      const auto* record = FindCached(view.PrintServers, id);
      if (!record) return key;
      key.name = record->Name;
      if (column == 1) key.text = record->Name;
      if (column == 8) key.text = view.GetServerPrinterNames(id, u", ");
      if (column == 3) {
        const auto* account = FindCached(view.AccessServers, id);
        key.number = account ? account->Enabled : 1;
      }
      break;
    }
    case kGridPaperTypes: {
      const auto* record = FindCached(view.PaperTypes, id);
      if (!record) return key;
      if (column == 1) key.text = record->Name;
      if (column == 21) key.text = record->Format;
      if (column == 22) key.number = record->GrayCost.value;
      if (column == 23) key.number = record->ColorCost.value;
      if (column == 24) key.number = record->DGrayCost.value;
      if (column == 25) key.number = record->DColorCost.value;
      break;
    }
    case kGridPaperCosts: {
      const auto* record = FindCached(view.PaperCosts, id);
      if (!record) return key;
      if (column == 1) key.text = view.GetPaperTypeName(record->PaperID);
      if (column == 21) key.text = view.GetPaperFormat(record->PaperID);
      if (column == 22) key.number = record->GrayCost.value;
      if (column == 23) key.number = record->ColorCost.value;
      if (column == 24) key.number = record->DGrayCost.value;
      if (column == 25) key.number = record->DColorCost.value;
      break;
    }
    case kGridPaidCards: {
      const auto* card = FindCached(view.PaidCards, id);
      if (!card) return key;
      key.name = card->CardCode;
      switch (column) {
        case 1: key.text = card->CardCode; break;
        case 12: key.number = card->PCValue.value; break;
        case 18: key.text = NameOf(view.Users, card->UserID, u"Undefined"); break;
        case 19: key.text = NameOf(view.Computers, card->ComputerID, u"Undefined"); break;
        case 26: key.number = card->IsUsed; break;
        case 27: key.time = card->Created; break;
        case 28:
          key.number = card->IsUsed;
          key.time = card->Used;
          break;
        case 29: key.time = card->Expired; break;
        case 30: key.number = id; break;
        default: break;
      }
      break;
    }
    default: return key;
  }
  key.found = true;
  key.foldedText = FoldAsciiCase(key.text);
  key.foldedName = FoldAsciiCase(key.name);
  return key;
}

// CompareTextNoCase on texts folded beforehand.
bool CompareFolded(const std::u16string& a, const std::u16string& b, int32_t direction) {
  const int order = a.compare(b);
  return direction == kSortAscending ? order > 0 : order < 0;
}

bool CompareObjectKeys(const ObjectKey& a, const ObjectKey& b, ObjectRule rule, int32_t direction) {
  if (!a.found || !b.found) return false;
  switch (rule) {
    case ObjectRule::Text: return CompareFolded(a.foldedText, b.foldedText, direction);
    case ObjectRule::TextThenName:
      return a.text == b.text ? CompareFolded(a.foldedName, b.foldedName, kSortAscending)
                              : CompareFolded(a.foldedText, b.foldedText, direction);
    case ObjectRule::IntThenName:
      return a.number == b.number ? CompareFolded(a.foldedName, b.foldedName, kSortAscending)
                                  : CompareSums(a.number, b.number, direction);
    case ObjectRule::Int: return CompareSums(a.number, b.number, direction);
    case ObjectRule::Time: return CompareTimes(a.time, b.time, direction);
    case ObjectRule::Used:
      // Ascending: the cards not used yet by code, then the used ones by time of use;
      // descending: the used ones latest first, then the others by code.
      if (a.number == 0 && b.number == 0) return CompareFolded(a.foldedName, b.foldedName, kSortAscending);
      if (a.number == 1 && b.number == 1) return CompareTimes(a.time, b.time, direction);
      if (a.number == 1 && b.number == 0) return direction == kSortAscending;
      if (a.number == 0 && b.number == 1) return direction != kSortAscending;
      return false;
    case ObjectRule::None: break;
  }
  return false;
}

}  // namespace

bool ListCaches::CompareObjects(int32_t a, int32_t b, int32_t kind, int32_t direction, int32_t column) const {
  const ObjectRule rule = RuleOf(kind, column);
  return CompareObjectKeys(KeyOf(*this, a, kind, column, rule), KeyOf(*this, b, kind, column, rule), rule, direction);
}

void ListCaches::SortLogRows(std::vector<EntryRecord>& rows, int32_t kind, int32_t direction, int32_t column) const {
  // The name columns look their names up once per row, not twice per comparison; the
  // comparisons, and so the order, are those of CompareLogRows.
  std::u16string (ListCaches::*name)(int32_t) const = nullptr;
  int32_t EntryRecord::*nameId = nullptr;
  switch (column) {
    case 8:
      name = &ListCaches::GetPrinterFullName;
      nameId = &EntryRecord::PrinterID;
      break;
    case 9:
      name = &ListCaches::GetPaperTypeName;
      nameId = &EntryRecord::PaperTypeID;
      break;
    case 18:
      name = &ListCaches::GetUserNameById;
      nameId = &EntryRecord::UserID;
      break;
    case 19:
      name = &ListCaches::GetComputerNameById;
      nameId = &EntryRecord::ComputerID;
      break;
    case 20:
      name = &ListCaches::GetPrinterServerName;
      nameId = &EntryRecord::PrinterID;
      break;
    default:
      ShellSort(rows, [&](const EntryRecord& a, const EntryRecord& b) {
        return CompareLogRows(a, b, kind, direction, column);
      });
      return;
  }
  struct Keyed {
    int32_t id;
    std::u16string text;  // folded
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const int32_t id = rows[i].*nameId;
    keyed.push_back({id, FoldAsciiCase((this->*name)(id))});
  }
  std::vector<uint32_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  ShellSort(order, [&](uint32_t a, uint32_t b) {
    return keyed[a].id != keyed[b].id && CompareFolded(keyed[a].text, keyed[b].text, direction);
  });
  std::vector<EntryRecord> sorted;
  sorted.reserve(rows.size());
  for (uint32_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

void ListCaches::SortStatRows(std::vector<PrintInfoRecord>& rows, int32_t kind, int32_t direction,
                              int32_t column) const {
  ShellSort(rows, [&](const PrintInfoRecord& a, const PrintInfoRecord& b) {
    return CompareStatRows(a, b, kind, direction, column);
  });
}

void ListCaches::SortObjectIds(std::vector<int32_t>& ids, int32_t kind, int32_t direction, int32_t column) const {
  // Each key is worked out once instead of twice per comparison: the comparisons, and so the
  // order, are those of CompareObjects.
  const ObjectRule rule = RuleOf(kind, column);
  if (rule == ObjectRule::None) return;
  // The sort moves positions into the keys, not the keys themselves.
  std::vector<ObjectKey> keys;
  keys.reserve(ids.size());
  for (int32_t id : ids) keys.push_back(KeyOf(*this, id, kind, column, rule));
  std::vector<uint32_t> order(ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  ShellSort(order, [&](uint32_t a, uint32_t b) { return CompareObjectKeys(keys[a], keys[b], rule, direction); });
  std::vector<int32_t> sorted(ids.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = ids[order[i]];
  ids.swap(sorted);
}
