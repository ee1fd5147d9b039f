// What counts of documents found, kept by the document's digest for a while, so that the page
// images of a job counted just before take its count instead of making it a second time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The findings kept at most, and the largest document kept (a larger one is not read through
// for its digest).
constexpr size_t kCountFindingsKept = 64;
constexpr uint64_t kCountFindingsLargestDocument = 64ull << 20;

// What one count found: everything the count leaves with its job.
struct CountFinding {
  int pages = 0;             // pages the interpreter delivered (CConvertJob::KnownPageCount)
  std::string pagesCount;    // the page count file's text
  std::string paperSizes;    // the paper size file's text
  std::string coverage;      // the colour coverage measured in the same pass; empty: not measured
};

// Where a count's findings may be used again: the same bytes (SHA-256 of the whole document)
// counted the same way (the settings a count's result depends on, as one text).
struct CountKey {
  std::string digest;
  std::string settings;
  bool operator==(const CountKey&) const = default;
};

// The file a key was read from, as the system saw it while it was read: a document written in
// place since has another change time, a replaced one another inode.
struct DocumentStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const DocumentStamp&) const = default;
};

// The stamp of the file at path (links not followed); false when it is not a regular file.
bool StampOf(const std::string& path, DocumentStamp& stamp);

// The key of the document of the open file (read from its start), with `settings`, and its
// stamp. False when it is larger than `largest`, cannot be read, or changed while it was read.
bool ReadCountKey(int fd, uint64_t largest, const std::string& settings, CountKey& key, DocumentStamp& stamp);

// The last findings kept, shared by the jobs of a service (any thread).
class CCountFindings {
 public:
  explicit CCountFindings(size_t capacity = kCountFindingsKept) : capacity_(capacity) {}
  CCountFindings(const CCountFindings&) = delete;
  CCountFindings& operator=(const CCountFindings&) = delete;

  // The findings kept under the key, which become the last used; none when there are none.
  std::optional<CountFinding> Find(const CountKey& key);
  // Keeps the findings under the key (replacing what it held), the least recently used going
  // beyond the capacity.
  void Keep(const CountKey& key, CountFinding finding);
  size_t Size() const;

 private:
  size_t capacity_;
  mutable std::mutex lock_;
  std::vector<std::pair<CountKey, CountFinding>> entries_;  // the last used last
};
