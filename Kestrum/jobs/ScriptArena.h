// The memory of one script heap: blocks carved from anonymous mappings, never more mapped at
// once than a fixed budget.
//
// It takes its memory straight from mmap and calls no allocator of the C or C++ library, so that
// the budget counts everything the heap holds and the script worker keeps nothing of a run:
// the arena's end gives back every mapping, blocks the heap never freed included.
#pragma once

#include <cstddef>

class ScriptArena {
 public:
  // budgetBytes: the most that may be mapped at any time, blocks and bookkeeping included.
  explicit ScriptArena(size_t budgetBytes) : budget_(budgetBytes) {}
  ~ScriptArena();
  ScriptArena(const ScriptArena&) = delete;
  ScriptArena& operator=(const ScriptArena&) = delete;

  // A block of at least size bytes, aligned to 16; null for size 0 or when the budget would
  // be passed (BudgetExceeded then reports true from then on).
  void* Allocate(size_t size);
  // The block resized, its contents kept up to the smaller size. A null block allocates; size
  // 0 frees and gives null. On failure the old block stays valid and null is returned.
  void* Reallocate(void* block, size_t size);
  // Gives a block of this arena back; null is ignored.
  void Free(void* block);

  bool BudgetExceeded() const { return exceeded_; }
  size_t MappedBytes() const { return mapped_; }

 private:
  static constexpr int kClassCount = 13;  // payloads of 16 << 0 .. 16 << 12 (64 KiB)

  struct Header;
  struct LargeLink;
  void* MapBytes(size_t bytes);
  void* AllocateSmall(int sizeClass);
  void* AllocateLarge(size_t size);

  size_t budget_;                        // most bytes mapped at once
  size_t mapped_ = 0;                    // bytes mapped now
  bool exceeded_ = false;                // an allocation was refused for the budget
  void* freeLists_[kClassCount] = {};    // freed small blocks per size class (payload addresses)
  char* chunkCursor_ = nullptr;          // next unused byte of the current chunk
  char* chunkEnd_ = nullptr;             // end of the current chunk
  void* chunks_ = nullptr;               // mapped chunks, linked through their first word
  LargeLink* large_ = nullptr;           // blocks with a mapping of their own, newest first
};
