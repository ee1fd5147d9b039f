#include "Grisholt/SpoolData.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Grisholt/ConnectorUtil.h"
#include "platform/text/CharsetConvert.h"
#include "common/FileExists.h"
#include "common/GlobalMutexLock.h"
#include "common/Md5.h"

namespace {

const uint32_t kEmfSpoolVersion = 0x00010000;
const uint32_t kEmfHeaderMin = 16;
const uint32_t kDevmodeRecord = 3;
const uint32_t kLastRecordType = 21;
const int kMaxRecords = 50;
const size_t kCopyPiece = 262144;
// Past this many paths the cache drops the path that sorts first.
const size_t kMd5CacheSize = 300;

// Reads exactly size bytes: false when a read fails or the data ends first.
bool ReadExactly(SpoolDataReader& reader, void* buffer, size_t size) {
  auto* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    size_t n = 0;
    if (reader.Read(at, size, n) != 0 || n == 0) return false;
    at += n;
    size -= n;
  }
  return true;
}

uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::u16string GetDefaultSpoolDirectory() { return CurrentSpooler().SpoolDirectory(); }

SpoolDataHandle OpenJobForRead(const std::u16string& printerName, uint32_t jobId) {
  SpoolDataHandle handle;
  if (CurrentSpooler().OpenJobForRead(printerName, jobId, handle) != 0) handle.reset();
  return handle;
}

SpoolDataHandle OpenEmfJobForRead(const std::u16string& printerName, uint32_t jobId) {
  SpoolDataHandle handle = OpenJobForRead(printerName, jobId);
  if (!handle) return handle;
  uint8_t header[kEmfHeaderMin];
  if (!ReadExactly(*handle, header, sizeof header) || LittleEndian32(header) != kEmfSpoolVersion) return nullptr;
  uint32_t headerSize = LittleEndian32(header + 4);
  if (headerSize < kEmfHeaderMin) return nullptr;
  std::vector<uint8_t> rest(headerSize - kEmfHeaderMin);
  if (!rest.empty() && !ReadExactly(*handle, rest.data(), rest.size())) return nullptr;
  return handle;
}

int ReadSpoolDevmode(SpoolDataHandle& handle, std::vector<uint8_t>& buffer) {
  if (!handle) {
    buffer.clear();
    return 0;
  }
  for (int record = 0; record < kMaxRecords; ++record) {
    uint8_t head[8];
    if (!ReadExactly(*handle, head, sizeof head)) break;
    uint32_t type = LittleEndian32(head);
    uint32_t size = LittleEndian32(head + 4);
    if (size == 0 || type == 0 || type > kLastRecordType) break;
    buffer.resize(size);
    if (!ReadExactly(*handle, buffer.data(), size)) break;
    if (type == kDevmodeRecord) return 1;
  }
  buffer.clear();
  return 0;
}

void CloseJobRead(SpoolDataHandle& handle) { handle.reset(); }

std::u16string CopySpoolToTempFile(SpoolDataHandle& handle, const std::u16string& prefix) {
  if (!handle) return {};
  std::vector<char> piece(kCopyPiece);
  // The first piece before the file: a copy still waiting for the spooler (its connections are
  // few and shared) holds no descriptor of its own.
  size_t n = 0;
  if (handle->Read(piece.data(), piece.size(), n) != 0 || n == 0) return {};
  int fd = -1;
  std::u16string path = MakeTempFile(prefix, fd);
  if (path.empty() || fd < 0) return {};
  bool ok = true;
  while (n > 0) {
    if (!WriteAll(fd, piece.data(), n)) {
      ok = false;
      break;
    }
    if (handle->Read(piece.data(), piece.size(), n) != 0) {
      ok = false;
      break;
    }
  }
  if (close(fd) != 0) ok = false;
  return ok ? path : std::u16string();
}

std::u16string SpoolFileSizeKey(const std::u16string& path) { return UInt64ToText(GetFileSizeByName(path)); }

std::u16string SpoolFileMd5(SpoolMd5Cache& cache, const std::u16string& path) {
  {
    CGlobalMutexLock lock(cache.lockName);
    if (cache.entries.size() > kMd5CacheSize) cache.entries.erase(cache.entries.begin());
  }
  if (!FileExists(path)) return {};
  CGlobalMutexLock lock(cache.lockName);
  auto it = cache.entries.find(path);
  if (it != cache.entries.end()) return it->second;
  cMD5 md5;
  std::string digest = md5.DigestFile(WideToUtf8NoThrow(path).c_str());
  if (digest.empty()) return {};
  std::u16string hex;
  for (char c : digest) hex += static_cast<char16_t>(std::tolower(static_cast<unsigned char>(c)));
  cache.entries[path] = hex;
  return hex;
}

std::u16string QualifyUserName(const std::u16string& user) { return QualifiedComputerName() + u"\\" + user; }
