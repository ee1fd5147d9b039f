#include "Grisholt/SpoolerData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "Grisholt/ConnectorUtil.h"
#include "platform/emf/EmfMetafile.h"
#include "platform/image/ImageEncoder.h"

namespace {

constexpr uint32_t kHeaderRecord = 0x10000;
constexpr uint32_t kPageRecord = 12;
constexpr size_t kFileSlack = 1024;
constexpr size_t kFirstRead = 255;
// Pictures of a page are held to the sides a Windows metafile can address, so that no page
// asks for more than a few gigabytes of pixels.
constexpr int32_t kPictureSideLimit = kWmfCoordinateLimit;
// JPEG quality when the options name none.
constexpr int32_t kDefaultJpegQuality = 92;

// bytes as the file at path: written to a temporary file in the same folder, then renamed over
// path, so that readers see the old file or the whole new one. A replaced file keeps its mode;
// a new one is readable by all. 1, or 0 (nothing is left behind).
int WriteFileReplacing(const std::u16string& path, std::string_view bytes) {
  const std::string target = WideToUtf8OrEmpty(path);
  if (target.empty() || target.back() == '/') return 0;
  const size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".page.XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  const mode_t mode = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok ? 1 : 0;
}

// The MIME type of a picture format named in any case; null for another format.
const char16_t* PictureType(const std::u16string& format) {
  std::u16string name = format;
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (name == u"png") return u"image/png";
  if (name == u"jpg" || name == u"jpeg") return u"image/jpeg";
  if (name == u"gif") return u"image/gif";
  if (name == u"bmp") return u"image/bmp";
  return nullptr;
}

// The quality of "-quality N" in the options (the last such pair with N from 1 to 100 wins);
// nothing else in them is read.
int32_t JpegQuality(std::u16string_view options) {
  int32_t quality = kDefaultJpegQuality;
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  std::u16string_view previous;
  size_t at = 0;
  while (at < options.size()) {
    while (at < options.size() && space(options[at])) ++at;
    size_t end = at;
    while (end < options.size() && !space(options[end])) ++end;
    if (end == at) break;
    const std::u16string_view word = options.substr(at, end - at);
    if (previous == u"-quality" && word.size() <= 3) {
      int32_t value = 0;
      bool digits = true;
      for (char16_t c : word) {
        if (c < u'0' || c > u'9') digits = false;
        else value = value * 10 + (c - u'0');
      }
      if (digits && value >= 1 && value <= 100) quality = value;
    }
    previous = word;
    at = end;
  }
  return quality;
}

void Report(ConvertProgress progress, uint64_t value) {
  if (progress) progress(value);
}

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

std::unique_ptr<WmfMetafile> SpoolerData::GetPageWmf(uint32_t page) const {
  const std::string_view emf = GetPageEmf(page);
  if (emf.empty()) return nullptr;
  return WmfMetafile::FromEmf(emf);
}

int SpoolerData::SavePageEmf(uint32_t page, const std::u16string& path) const {
  const std::string_view emf = GetPageEmf(page);
  if (emf.empty()) return 0;
  return WriteFileReplacing(path, emf);
}

int SpoolerData::SavePageWmf(uint32_t page, const std::u16string& path) const {
  const std::unique_ptr<WmfMetafile> wmf = GetPageWmf(page);
  if (!wmf) return 0;
  return WriteFileReplacing(path, wmf->Bytes());
}

int SpoolerData::ConvertPage(uint32_t page, const std::u16string& path, const std::u16string& format,
                             const std::u16string& options, ConvertProgress progress, uint64_t progressValue) const {
  if (format == u"EMF" || format == u"emf") {
    Report(progress, progressValue);
    return SavePageEmf(page, path);
  }
  if (format == u"WMF" || format == u"wmf") {
    Report(progress, progressValue);
    return SavePageWmf(page, path);
  }
  const char16_t* type = PictureType(format);
  if (!type) return 0;
  const std::unique_ptr<EmfMetafile> emf = EmfMetafile::FromBytes(GetPageEmf(page));
  if (!emf) return 0;
  const int32_t width = emf->Width(), height = emf->Height();
  if (width <= 0 || height <= 0 || width > kPictureSideLimit || height > kPictureSideLimit) return 0;
  std::string picture;
  try {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    if (!emf->Render(pixels.data(), width, height, width * 4)) return 0;
    Report(progress, progressValue);
    picture = EncodeImage(pixels.data(), width, height, width * 4, type, JpegQuality(options));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (picture.empty()) return 0;
  Report(progress, progressValue);
  return WriteFileReplacing(path, picture);
}
