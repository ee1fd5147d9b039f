// The memory of one script heap: blocks carved from anonymous mappings, never more mapped at
// once than a fixed budget.
//
// It takes its memory straight from mmap and calls no allocator of the C or C++ library, so that
// the budget counts everything the heap holds: the arena's end gives back every mapping, blocks
// the heap never freed included. Whole chunks may go to a ScriptChunkStock instead of being
// unmapped, for the worker's next run.
#pragma once

#include <cstddef>

// Chunks a script worker keeps mapped between runs: a fresh heap then finds its memory already
// faulted in, which is most of what building one costs. What a chunk still holds is unreachable
// from the next heap, which initialises everything it allocates.
class ScriptChunkStock {
 public:
  ScriptChunkStock() = default;
  ~ScriptChunkStock();
  ScriptChunkStock(const ScriptChunkStock&) = delete;
  ScriptChunkStock& operator=(const ScriptChunkStock&) = delete;

  void* Take();             // a kept chunk, or null when none is left
  bool Keep(void* chunk);   // false when the stock is full: the caller unmaps it

 private:
  static constexpr size_t kKept = 4;
  void* chunks_[kKept] = {};
  size_t count_ = 0;
};

class ScriptArena {
 public:
  // budgetBytes: the most that may be mapped at any time, blocks and bookkeeping included.
  // stock: where chunks come from first and go back to at the end; none when null.
  explicit ScriptArena(size_t budgetBytes, ScriptChunkStock* stock = nullptr) : budget_(budgetBytes), stock_(stock) {}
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
  void* MapChunk();
  void* AllocateSmall(int sizeClass);
  void* AllocateLarge(size_t size);

  size_t budget_;                        // most bytes mapped at once
  ScriptChunkStock* stock_;              // kept chunks, or null
  size_t mapped_ = 0;                    // bytes mapped now
  bool exceeded_ = false;                // an allocation was refused for the budget
  void* freeLists_[kClassCount] = {};    // freed small blocks per size class (payload addresses)
  char* chunkCursor_ = nullptr;          // next unused byte of the current chunk
  char* chunkEnd_ = nullptr;             // end of the current chunk
  void* chunks_ = nullptr;               // mapped chunks, linked through their first word
  LargeLink* large_ = nullptr;           // blocks with a mapping of their own, newest first
};
