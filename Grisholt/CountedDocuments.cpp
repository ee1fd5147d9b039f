#include "Grisholt/CountedDocuments.h"

#include <unistd.h>

#include <cstdio>

#include "Grisholt/ConnectorUtil.h"

namespace {

// A kept document older than this belongs to a job the connector no longer knows (it ended
// during the job's wait).
constexpr int64_t kKeptAge = 7 * 24 * 3600;

}  // namespace

CountedDocuments& CountedDocuments::operator=(CountedDocuments&& other) noexcept {
  if (this != &other) {
    Clear();
    documents_ = std::move(other.documents_);
    other.documents_.clear();
  }
  return *this;
}

void CountedDocuments::Keep(const std::u16string& path, int32_t pages, int32_t sheetWidth, int32_t sheetLength) {
  const std::string from = WideToUtf8OrEmpty(path);
  DeleteOldTempFiles(GetTempDirectory(), u"CNT", kKeptAge);
  int fd = -1;
  const std::u16string kept = MakeTempFile(u"CNT", fd);
  if (fd >= 0) close(fd);
  if (kept.empty() || rename(from.c_str(), WideToUtf8OrEmpty(kept).c_str()) != 0) {
    if (!kept.empty()) unlink(WideToUtf8OrEmpty(kept).c_str());
    unlink(from.c_str());
    return;
  }
  documents_.push_back({kept, pages, sheetWidth, sheetLength});
}

void CountedDocuments::Clear() {
  for (const Document& document : documents_) unlink(WideToUtf8OrEmpty(document.path).c_str());
  documents_.clear();
}
