#include "Kestrum/jobs/ScriptArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

// Every block starts with a 16-byte header in front of its payload.
struct ScriptArena::Header {
  int64_t sizeClass;  // 0 .. kClassCount - 1, or -1 for a block with a mapping of its own
  uint64_t mapBytes;  // length of that own mapping; 0 for small blocks
};

static constexpr size_t kChunkBytes = size_t{1} << 20;
static constexpr size_t kSmallLimit = size_t{16} << 12;

static size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

static size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

static int ClassOf(size_t size) {
  int c = 0;
  while ((size_t{16} << c) < size) ++c;
  return c;
}

static size_t ClassPayload(int c) { return size_t{16} << c; }

// Ahead of a large block's header: its place in the list of large blocks, so that the arena
// can give every mapping back at once without the heap freeing its blocks first.
struct ScriptArena::LargeLink {
  LargeLink* prev;
  LargeLink* next;
};

ScriptChunkStock::~ScriptChunkStock() {
  while (count_ > 0) munmap(chunks_[--count_], kChunkBytes);
}

void* ScriptChunkStock::Take() { return count_ > 0 ? chunks_[--count_] : nullptr; }

bool ScriptChunkStock::Keep(void* chunk) {
  if (count_ == kKept) return false;
  chunks_[count_++] = chunk;
  return true;
}

ScriptArena::~ScriptArena() {
  while (chunks_) {
    void* next = *static_cast<void**>(chunks_);
    if (!stock_ || !stock_->Keep(chunks_)) munmap(chunks_, kChunkBytes);
    chunks_ = next;
  }
  while (large_) {
    LargeLink* next = large_->next;
    munmap(large_, reinterpret_cast<Header*>(large_ + 1)->mapBytes);
    large_ = next;
  }
}

void* ScriptArena::MapBytes(size_t bytes) {
  if (bytes > budget_ || mapped_ > budget_ - bytes) {
    exceeded_ = true;
    return nullptr;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  mapped_ += bytes;
  return p;
}

void* ScriptArena::MapChunk() {
  if (!stock_ || kChunkBytes > budget_ || mapped_ > budget_ - kChunkBytes) return MapBytes(kChunkBytes);
  void* chunk = stock_->Take();
  if (!chunk) return MapBytes(kChunkBytes);
  mapped_ += kChunkBytes;
  return chunk;
}

void* ScriptArena::AllocateSmall(int sizeClass) {
  if (void* block = freeLists_[sizeClass]) {
    freeLists_[sizeClass] = *static_cast<void**>(block);
    return block;
  }
  size_t need = sizeof(Header) + ClassPayload(sizeClass);
  if (static_cast<size_t>(chunkEnd_ - chunkCursor_) < need) {
    // The rest of the old chunk is left unused: at most one largest block per chunk.
    char* chunk = static_cast<char*>(MapChunk());
    if (!chunk) return nullptr;
    *reinterpret_cast<void**>(chunk) = chunks_;
    chunks_ = chunk;
    chunkCursor_ = chunk + 16;
    chunkEnd_ = chunk + kChunkBytes;
  }
  auto* h = reinterpret_cast<Header*>(chunkCursor_);
  h->sizeClass = sizeClass;
  h->mapBytes = 0;
  chunkCursor_ += need;
  return h + 1;
}

void* ScriptArena::AllocateLarge(size_t size) {
  size_t bytes = RoundUp(sizeof(LargeLink) + sizeof(Header) + size, PageSize());
  auto* link = static_cast<LargeLink*>(MapBytes(bytes));
  if (!link) return nullptr;
  link->prev = nullptr;
  link->next = large_;
  if (large_) large_->prev = link;
  large_ = link;
  auto* h = reinterpret_cast<Header*>(link + 1);
  h->sizeClass = -1;
  h->mapBytes = bytes;
  return h + 1;
}

void* ScriptArena::Allocate(size_t size) {
  if (size == 0) return nullptr;
  if (size > budget_) {
    exceeded_ = true;
    return nullptr;
  }
  return size <= kSmallLimit ? AllocateSmall(ClassOf(size)) : AllocateLarge(size);
}

void ScriptArena::Free(void* block) {
  if (!block) return;
  Header* h = static_cast<Header*>(block) - 1;
  if (h->sizeClass < 0) {
    size_t bytes = h->mapBytes;
    LargeLink* link = reinterpret_cast<LargeLink*>(h) - 1;
    if (link->prev) link->prev->next = link->next; else large_ = link->next;
    if (link->next) link->next->prev = link->prev;
    munmap(link, bytes);
    mapped_ -= bytes;
    return;
  }
  *static_cast<void**>(block) = freeLists_[h->sizeClass];
  freeLists_[h->sizeClass] = block;
}

void* ScriptArena::Reallocate(void* block, size_t size) {
  if (!block) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  Header* h = static_cast<Header*>(block) - 1;
  size_t capacity = h->sizeClass < 0 ? h->mapBytes - sizeof(Header) - sizeof(LargeLink) : ClassPayload(static_cast<int>(h->sizeClass));
  if (size <= capacity && (h->sizeClass >= 0 || size > kSmallLimit)) return block;
  void* fresh = Allocate(size);
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, size < capacity ? size : capacity);
  Free(block);
  return fresh;
}
