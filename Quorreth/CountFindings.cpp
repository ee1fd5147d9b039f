#include "Quorreth/CountFindings.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

void Stamp(const struct stat& st, DocumentStamp& stamp) {
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace

bool StampOf(const std::string& path, DocumentStamp& stamp) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Stamp(st, stamp);
  return true;
}

bool ReadCountKey(int fd, uint64_t largest, const std::string& settings, CountKey& key, DocumentStamp& stamp) {
  struct stat before;
  if (fd < 0 || fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0 ||
      static_cast<uint64_t>(before.st_size) > largest)
    return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  char buffer[65536];
  uint64_t total = 0;
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > largest || EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got)) != 1) return false;
    at += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
  // Written while it was read: what was read may be no version the file ever had whole.
  struct stat after;
  if (fstat(fd, &after) != 0) return false;
  DocumentStamp first, last;
  Stamp(before, first);
  Stamp(after, last);
  if (!(first == last) || total != static_cast<uint64_t>(after.st_size)) return false;
  key.digest.assign(reinterpret_cast<const char*>(digest), length);
  key.settings = settings;
  stamp = last;
  return true;
}

std::optional<CountFinding> CCountFindings::Find(const CountKey& key) {
  std::lock_guard lock(lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  if (it == entries_.end()) return std::nullopt;
  std::rotate(it, it + 1, entries_.end());
  return entries_.back().second;
}

void CCountFindings::Keep(const CountKey& key, CountFinding finding) {
  if (capacity_ == 0) return;
  std::lock_guard lock(lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  if (it != entries_.end()) entries_.erase(it);
  if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
  entries_.emplace_back(key, std::move(finding));
}

size_t CCountFindings::Size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}
