// The search filters of the lists: one value per row and column, tested with the matcher of
// the column's type.
#include "Kestrum/DbWeb30/ListCaches.h"

#include "Kestrum/DbWeb30/ListSearch.h"
#include "common/DateTime.h"

#include <algorithm>

namespace {

enum class ValueType { None, Text, Int, Float };

// One cell value as the search compares it.
struct SearchValue {
  ValueType type = ValueType::None;
  std::u16string text;
  int32_t number = 0;
  float real = 0.0f;

  static SearchValue Text(std::u16string t) { return {ValueType::Text, std::move(t), 0, 0.0f}; }
  static SearchValue Int(int32_t n) { return {ValueType::Int, {}, n, 0.0f}; }
  static SearchValue Float(float f) { return {ValueType::Float, {}, 0, f}; }
};

// The searched text read once for each kind of column.
struct SearchOperand {
  std::u16string_view text;
  int32_t number;
  float real;
  int32_t oper;
};

bool Matches(const SearchValue& value, const SearchOperand& search) {
  switch (value.type) {
    case ValueType::Text: return MatchText(value.text, search.text, search.oper);
    case ValueType::Int: return MatchInt(value.number, search.number, search.oper);
    case ValueType::Float: return MatchFloat(value.real, search.real, search.oper);
    case ValueType::None: break;
  }
  return false;
}

std::u16string TimeText(time_t value) {
  std::u16string text;
  TimeToText(value, text, 0);
  return text;
}

template <typename Row, typename Keep>
void EraseUnless(std::vector<Row>& rows, Keep keep) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Row& row) { return !keep(row); }), rows.end());
}

}  // namespace

std::u16string ListCaches::YesNo(int32_t flag) const {
  return flag == 1 ? Translate(u"Yes", u"Yes") : Translate(u"No", u"No");
}

void ListCaches::FilterLogRow(std::vector<EntryRecord>& rows, int32_t /*kind*/, int32_t column,
                              std::u16string_view oper, std::u16string_view search) const {
  const SearchOperand operand{search, SearchTextToInt(search), SearchTextToFloat(search), ParseSearchOper(oper)};
  // The translated flags are the same for every row.
  const std::u16string yes = Translate(u"Yes", u"Yes"), no = Translate(u"No", u"No");
  EraseUnless(rows, [&](const EntryRecord& row) {
    SearchValue value;
    switch (column) {
      case 7: value = SearchValue::Text(TimeText(row.DTime)); break;
      case 8: value = SearchValue::Text(GetPrinterFullName(row.PrinterID)); break;
      case 9: value = SearchValue::Text(GetPaperTypeName(row.PaperTypeID)); break;
      case 10: value = SearchValue::Int(row.Status == 1 ? row.TotalPages : 0); break;
      case 11: value = SearchValue::Int(row.Status == 0 ? row.TotalPages : 0); break;
      case 12: value = SearchValue::Float(row.Cost.ToFloat()); break;
      case 13: value = SearchValue::Text(row.Document); break;
      case 14: value = SearchValue::Text(row.Color == 1 ? yes : no); break;
      case 15: value = SearchValue::Text(row.Duplex == 1 ? yes : no); break;
      case 16: value = SearchValue::Float(static_cast<float>(static_cast<uint32_t>(row.JobSize) / 1048576.0)); break;
      case 17: {
        std::u16string name;
        if (ReasonNames) {
          auto it = ReasonNames->find(row.Reason);
          if (it != ReasonNames->end()) name = it->second;
        }
        value = SearchValue::Text(std::move(name));
        break;
      }
      case 18: value = SearchValue::Text(GetUserNameById(row.UserID)); break;
      case 19: value = SearchValue::Text(GetComputerNameById(row.ComputerID)); break;
      case 20: value = SearchValue::Text(GetPrinterServerName(row.PrinterID)); break;
      default: return false;
    }
    return Matches(value, operand);
  });
}

namespace {

// The columns shared by users, computers, groups and printers, through their related records.
struct RelatedIds {
  int32_t GroupID;
  int32_t QuotaID;
  int32_t RestrictionID;
};

}  // namespace

void ListCaches::FilterObject(std::vector<int32_t>& ids, int32_t kind, int32_t column, std::u16string_view oper,
                              std::u16string_view search) const {
  const SearchOperand operand{search, SearchTextToInt(search), SearchTextToFloat(search), ParseSearchOper(oper)};

  // The value of a column that goes through a related record; None when that record is missing.
  auto related = [&](const RelatedIds& rel, int32_t code) -> SearchValue {
    switch (code) {
      case 2:
        if (const auto* group = rel.GroupID != 0 ? FindCached(Groups, rel.GroupID) : nullptr) {
          return SearchValue::Text(group->Name);
        }
        return {};
      case 4:
        if (const auto* quota = rel.QuotaID != 0 ? FindCached(Quotas, rel.QuotaID) : nullptr) {
          return SearchValue::Float(quota->Account.ToFloat());
        }
        return {};
      case 5:
        if (const auto* quota = rel.QuotaID != 0 ? FindCached(Quotas, rel.QuotaID) : nullptr) {
          return SearchValue::Text(Engine->GetQuotaDescription(*quota));
        }
        return {};
      case 6:
        if (const auto* restriction = rel.RestrictionID != 0 ? FindCached(Restrictions, rel.RestrictionID) : nullptr) {
          return SearchValue::Text(Engine->GetRestrictionShortDescription(*restriction));
        }
        return {};
      default: return {};
    }
  };
  auto undefinedOr = [&](int32_t id, std::u16string name) {
    return id < 1 ? std::u16string(u"Undefined") : std::move(name);
  };

  auto valueOf = [&](int32_t id) -> SearchValue {
    switch (kind) {
      case kGridUsers:
      case kGridComputers: {
        const auto* record = FindCached(kind == kGridUsers ? Users : Computers, id);
        if (!record) return {};
        if (column == 1) return SearchValue::Text(record->Name);
        if (column == 3) return SearchValue::Text(YesNo(record->Enabled));
        return related({record->GroupID, record->QuotaID, record->RestrictionID}, column);
      }
      case kGridGroups: {
        const auto* record = FindCached(Groups, id);
        if (!record) return {};
        if (column == 1) return SearchValue::Text(record->Name);
        if (column == 3) return SearchValue::Text(YesNo(record->Enabled));
        return related({0, record->QuotaID, record->RestrictionID}, column);
      }
      case kGridPrinters: {
        const auto* record = FindCached(Printers, id);
        if (!record) return {};
        switch (column) {
          case 1: return SearchValue::Text(record->Name);
          case 3: return SearchValue::Text(YesNo(record->Enabled));
          case 19: {
            const auto* computer = FindCached(Computers, record->ComputerID);
            return computer ? SearchValue::Text(computer->Name) : SearchValue{};
          }
          case 30: return SearchValue::Text(YesNo(record->Monitored));
          case 31:
            return SearchValue::Text(record->Networked == 1
                                         ? FormatSnmpPrinterStatus(record->Status, record->StatusJob)
                                         : FormatSpoolerPrinterStatus(record->Status, record->StatusJob));
          case 32: return SearchValue::Text(YesNo(record->Networked));
          default: return related({record->GroupID, record->QuotaID, record->RestrictionID}, column);
        }
      }
      case kGridPrintServers: {
        const auto* record = FindCached(PrintServers, id);
        if (!record) return {};
        switch (column) {
          case 1: return SearchValue::Text(record->Name);
          case 3: {
            const auto* account = FindCached(AccessServers, id);
            return SearchValue::Text(YesNo(account == nullptr || account->Enabled == 1 ? 1 : 0));
          }
          case 8: return SearchValue::Text(GetServerPrinterNames(id, u", "));
          default: return {};
        }
      }
      case kGridPaperTypes:
      case kGridPaperCosts: {
        const PaperTypeRecord* type = nullptr;
        const PaperCostRecord* cost = nullptr;
        if (kind == kGridPaperTypes) {
          type = FindCached(PaperTypes, id);
          if (!type) return {};
        } else {
          cost = FindCached(PaperCosts, id);
          if (!cost) return {};
        }
        switch (column) {
          case 1: return SearchValue::Text(type ? type->Name : GetPaperTypeName(cost->PaperID));
          case 21: return SearchValue::Text(type ? type->Format : GetPaperFormat(cost->PaperID));
          case 22: return SearchValue::Float((type ? type->GrayCost : cost->GrayCost).ToFloat());
          case 23: return SearchValue::Float((type ? type->ColorCost : cost->ColorCost).ToFloat());
          case 24: return SearchValue::Float((type ? type->DGrayCost : cost->DGrayCost).ToFloat());
          case 25: return SearchValue::Float((type ? type->DColorCost : cost->DColorCost).ToFloat());
          default: return {};
        }
      }
      case kGridPaidCards: {
        const auto* card = FindCached(PaidCards, id);
        if (!card) return {};
        switch (column) {
          case 1: return SearchValue::Text(card->CardCode);
          case 12: return SearchValue::Float(card->PCValue.ToFloat());
          case 18: return SearchValue::Text(undefinedOr(card->UserID, card->UserID < 1 ? u"" : GetUserNameById(card->UserID)));
          case 19:
            return SearchValue::Text(
                undefinedOr(card->ComputerID, card->ComputerID < 1 ? u"" : GetComputerNameById(card->ComputerID)));
          case 26: return SearchValue::Text(YesNo(card->IsUsed));
          case 27: return SearchValue::Text(TimeText(card->Created));
          case 28:
            return SearchValue::Text(card->IsUsed == 1 ? TimeText(card->Used) : Translate(u"Undefined", u"Undefined"));
          case 29: return SearchValue::Text(TimeText(card->Expired));
          default: return {};
        }
      }
      default: return {};
    }
  };
  EraseUnless(ids, [&](int32_t id) { return Matches(valueOf(id), operand); });
}
