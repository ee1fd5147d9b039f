#include "Kestrum/DbWeb30/PageSizes.h"

#include "common/TextNumber.h"

CPageSizes::CPageSizes() {
  for (int32_t i = 0; i < PageSizeSlotCount; ++i) slots_[i].store(Default(static_cast<PageSizeSlot>(i)));
}

int32_t CPageSizes::Default(PageSizeSlot slot) {
  return (slot == EventsPageSize || slot == PrintInfoPageSize) ? 10 : 20;
}

int32_t CPageSizes::Get(PageSizeSlot slot) const { return slots_[slot].load(std::memory_order_relaxed); }

int32_t CPageSizes::Use(PageSizeSlot slot, std::u16string_view rows) {
  int32_t asked = WideTextToInt(rows);
  if (asked < 1 || asked > kMaxPageSize) return Get(slot);
  slots_[slot].store(asked, std::memory_order_relaxed);
  return asked;
}
