#include "Grisholt/SpoolerData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "Grisholt/ConnectorUtil.h"

namespace {

constexpr uint32_t kHeaderRecord = 0x10000;
constexpr uint32_t kPageRecord = 12;
constexpr size_t kFileSlack = 1024;
constexpr size_t kFirstRead = 255;

}  // namespace

uint32_t SpoolerData::Word(size_t at) const {
  return static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
         static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24;
}

int SpoolerData::IndexPages() {
  const uint64_t length = static_cast<uint32_t>(data_.size());
  if (length < 8 || Word(0) != kHeaderRecord) return 0;
  uint64_t offset = 0;
  for (;;) {
    const uint32_t type = Word(offset), size = Word(offset + 4);
    const uint64_t recordLength = type == kHeaderRecord ? size : static_cast<uint64_t>(size) + 8;
    const uint64_t next = offset + recordLength;
    if (recordLength == 0 || next >= length || next + 8 > length) break;
    if (Word(next) == kPageRecord && Word(next + 4) == 0) break;
    offset = next;
    if (Word(offset) == kPageRecord) pages_.push_back(static_cast<uint32_t>(offset));
  }
  return 1;
}

int SpoolerData::LoadFromFile(const std::u16string& path) {
  const int fd = open(WideToUtf8OrEmpty(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > UINT32_MAX - kFileSlack) {
    close(fd);
    return 0;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  try {
    data_.assign(size + kFileSlack, 0);
  } catch (const std::bad_alloc&) {
    close(fd);
    return 0;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data_.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return IndexPages();
}

int SpoolerData::LoadFromPrinter(SpoolDataHandle& handle) {
  if (!handle) return 0;
  data_.assign(kFirstRead, 0);
  size_t used = 0;
  for (;;) {
    size_t read = 0;
    if (handle->Read(data_.data() + used, data_.size() - used, read) != 0) return 0;
    const bool filled = read == data_.size() - used;
    used += read;
    if (filled) data_.resize(data_.size() * 2, 0);
    if (read == 0) break;
  }
  return IndexPages();
}

uint32_t SpoolerData::GetPageRecordSize(uint32_t page) const {
  if (page >= pages_.size()) return 0;
  return Word(pages_[page] + 4);
}

std::string_view SpoolerData::GetPageEmf(uint32_t page) const {
  if (page >= pages_.size()) return {};
  const uint64_t at = pages_[page];
  const uint32_t size = Word(at + 4);
  if (size == 0 || size >= kEmfPageLimit || at + 8 + size > data_.size()) return {};
  return {reinterpret_cast<const char*>(data_.data() + at + 8), size};
}

int SpoolerData::SavePageEmf(uint32_t page, const std::u16string& path) const {
  const std::string_view emf = GetPageEmf(page);
  if (emf.empty()) return 0;
  std::ofstream out(WideToUtf8OrEmpty(path), std::ios::binary | std::ios::trunc);
  out.write(emf.data(), static_cast<std::streamsize>(emf.size()));
  return out.good() ? 1 : 0;
}

int SpoolerData::ConvertPage(uint32_t page, const std::u16string& path, const std::u16string& format) const {
  if (format == u"EMF" || format == u"emf") return SavePageEmf(page, path);
  return 0;
}
