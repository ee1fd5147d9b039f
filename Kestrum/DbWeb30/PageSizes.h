// The remembered rows per page of the list kinds. A list request that names a page size sets
// it for the next request of its kind that names none; the slots belong to the server, not to
// a user, and last until the process ends.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

enum PageSizeSlot : int32_t {
  EventsPageSize = 0,
  LogPageSize,
  PaperTypesPageSize,
  PaperCostsPageSize,
  PaidCardsPageSize,
  ComputersPageSize,
  GroupsPageSize,
  PrintersPageSize,
  PrintInfoPageSize,
  ServersPageSize,
  PageSizeSlotCount
};

// The largest page a list request may ask for; a larger or negative `rows` is refused.
inline constexpr int32_t kMaxPageSize = 1000;

class CPageSizes {
 public:
  // Every slot at its default: 10 for events and print information, 20 for the rest.
  CPageSizes();
  CPageSizes(const CPageSizes&) = delete;
  CPageSizes& operator=(const CPageSizes&) = delete;

  // The page size of one list request from its `rows` parameter: a number from 1 to
  // kMaxPageSize is used and remembered; anything else (missing, empty, not a number, 0,
  // negative, too large) gives the remembered value, which stays as it was.
  int32_t Use(PageSizeSlot slot, std::u16string_view rows);
  int32_t Get(PageSizeSlot slot) const;
  static int32_t Default(PageSizeSlot slot);

 private:
  std::array<std::atomic<int32_t>, PageSizeSlotCount> slots_;
};
