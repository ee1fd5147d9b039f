#include "Kestrum/http/ConnectorUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

// The other fields of a connector's post are a few short ones; their bytes beyond these are
// not kept.
constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxValueBytes = 64 * 1024;
constexpr size_t kSpoolBlock = 64 * 1024;
constexpr size_t kMaxEntity = 12;

bool IsAlnumAscii(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The unit an entity reference ("amp", "#65", "#x41") stands for; 0 when none.
char16_t EntityUnit(const std::u16string& name) {
  if (name == u"amp") return u'&';
  if (name == u"lt") return u'<';
  if (name == u"gt") return u'>';
  if (name == u"quot") return u'"';
  if (name == u"apos") return u'\'';
  if (name.size() < 2 || name[0] != u'#') return 0;
  const bool hex = name[1] == u'x';
  uint32_t value = 0;
  size_t digits = 0;
  for (size_t i = hex ? 2 : 1; i < name.size(); ++i, ++digits) {
    const char16_t c = name[i];
    const int d = c < 0x80 ? HexDigit(static_cast<char>(c)) : -1;
    if (d < 0 || (!hex && d > 9)) return 0;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (value > 0xFFFF) return 0;  // only ASCII matters to base64 data
  }
  return digits ? static_cast<char16_t>(value) : 0;
}

// The private folder, made at the first upload; empty when it can't be made.
const std::string& UploadFolder() {
  static std::once_flag made;
  static std::string folder;
  std::call_once(made, [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/kestrum-upload-XXXXXX";
    if (mkdtemp(pattern.data())) folder = pattern;
  });
  return folder;
}

}  // namespace

int OpenUploadFile(std::string& path) {
  const std::string& folder = UploadFolder();
  if (folder.empty()) return -1;
  std::string name = folder + "/spool-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  path = name;
  return fd;
}

CConnectorUpload::CConnectorUpload(std::string field, int spoolFd, size_t maxFields)
    : field_(std::move(field)), spoolFd_(spoolFd), maxFields_(maxFields) {}

void CConnectorUpload::Feed(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) FormByte(data[i]);
}

bool CConnectorUpload::Finish() {
  switch (form_) {
    case FormState::kValue:
      StoreField();
      break;
    case FormState::kDocument:
      EndDocument();
      break;
    default:
      break;
  }
  form_ = FormState::kName;
  name_.clear();
  value_.clear();
  FlushSpool();
  return !writeFailed_;
}

void CConnectorUpload::StoreField() {
  // A name cut at its limit is no field the handler knows: it is dropped.
  if (nameTooLong_) return;
  auto it = fields_.find(name_);
  if (it != fields_.end())
    it->second = value_;
  else if (fields_.size() < maxFields_)
    fields_.emplace(name_, value_);
}

void CConnectorUpload::FormByte(char c) {
  switch (form_) {
    case FormState::kName:
      if (c == '=') {
        if (!nameTooLong_ && name_ == field_) {
          StartDocument();
          form_ = FormState::kDocument;
        } else {
          form_ = FormState::kValue;
        }
      } else if (name_.size() < kMaxNameBytes) {
        name_.push_back(c);
      } else {
        nameTooLong_ = true;
      }
      return;
    case FormState::kValue:
      if (c != '&') {
        if (value_.size() < kMaxValueBytes) value_.push_back(c);
        return;
      }
      StoreField();
      break;
    case FormState::kDocument:
      if (c != '&') {
        UrlByte(c == '+' ? ' ' : c);
        return;
      }
      EndDocument();
      break;
  }
  form_ = FormState::kName;
  name_.clear();
  nameTooLong_ = false;
  value_.clear();
}

void CConnectorUpload::StartDocument() {
  // A field sent twice counts with its last value, as the form parser keeps it.
  hasDocument_ = true;
  escapeHeld_ = -1;
  cut_ = invalid_ = false;
  utf8Needed_ = 0;
  pieceLength_ = 0;
  backslash_ = separatorSeen_ = false;
  document_.clear();
  tag_.clear();
  inTag_ = inSpool_ = spoolTaken_ = inEntity_ = padded_ = false;
  entity_.clear();
  bits_ = 0;
  bitCount_ = 0;
  out_.clear();
  if (spoolFd_ >= 0 && spoolBytes_ > 0) {
    if (ftruncate(spoolFd_, 0) != 0 || lseek(spoolFd_, 0, SEEK_SET) != 0) writeFailed_ = true;
  }
  spoolBytes_ = 0;
}

void CConnectorUpload::EndDocument() {
  // A "%" with fewer than two bytes behind it stays as it is.
  if (escapeHeld_ >= 0) {
    const int held = escapeHeld_;
    escapeHeld_ = -1;
    DecodedByte('%');
    for (int i = 0; i < held; ++i) DecodedByte(static_cast<unsigned char>(escape_[i]));
  }
  if (utf8Needed_ > 0) invalid_ = true;
  if (backslash_) {
    backslash_ = false;
    if (pieceLength_ < 5) ++pieceLength_;
  }
  if (separatorSeen_) EndPiece();
  if (inTag_) document_ += tag_;
  inTag_ = false;
  inSpool_ = false;  // an element left open ends with its data
  tag_.clear();
  if (invalid_) {
    // The handler would have found no field it could convert.
    document_.clear();
    spoolTaken_ = false;
  }
}

void CConnectorUpload::UrlByte(char c) {
  if (escapeHeld_ >= 0) {
    escape_[escapeHeld_++] = c;
    if (escapeHeld_ < 2) return;
    escapeHeld_ = -1;
    if (IsAlnumAscii(escape_[0]) && IsAlnumAscii(escape_[1])) {
      DecodedByte(HexPairToByte(escape_[0], escape_[1]));
      return;
    }
    // Not an escape: the "%" stands, and the two bytes are read again.
    const char first = escape_[0];
    const char second = escape_[1];
    DecodedByte('%');
    UrlByte(first);
    UrlByte(second);
    return;
  }
  if (c == '%') {
    escapeHeld_ = 0;
    return;
  }
  DecodedByte(static_cast<unsigned char>(c));
}

void CConnectorUpload::DecodedByte(unsigned char c) {
  if (cut_ || invalid_) return;
  if (c == 0) {
    cut_ = true;
    return;
  }
  // Strict UTF-8, as the conversion of the field checks it.
  if (utf8Needed_ > 0) {
    bool ok = (c & 0xC0) == 0x80;
    if (ok && utf8Second_) {
      if (utf8Lead_ == 0xE0) ok = c >= 0xA0;
      else if (utf8Lead_ == 0xED) ok = c <= 0x9F;
      else if (utf8Lead_ == 0xF0) ok = c >= 0x90;
      else if (utf8Lead_ == 0xF4) ok = c <= 0x8F;
    }
    if (!ok) {
      invalid_ = true;
      return;
    }
    utf8Second_ = false;
    --utf8Needed_;
  } else if (c >= 0x80) {
    if (c >= 0xC2 && c <= 0xDF) utf8Needed_ = 1;
    else if (c >= 0xE0 && c <= 0xEF) utf8Needed_ = 2;
    else if (c >= 0xF0 && c <= 0xF4) utf8Needed_ = 3;
    else {
      invalid_ = true;
      return;
    }
    utf8Lead_ = c;
    utf8Second_ = true;
  }
  UnescapeByte(static_cast<char>(c));
}

void CConnectorUpload::UnescapeByte(char c) {
  if (backslash_) {
    backslash_ = false;
    if (c == 'u') {
      EndPiece();
      separatorSeen_ = true;
      return;
    }
    if (pieceLength_ < 4) piece_[pieceLength_] = '\\';
    if (pieceLength_ < 5) ++pieceLength_;
  }
  if (c == '\\') {
    backslash_ = true;
    return;
  }
  if (pieceLength_ < 4) piece_[pieceLength_] = c;
  if (pieceLength_ < 5) ++pieceLength_;
}

void CConnectorUpload::EndPiece() {
  const size_t length = pieceLength_;
  pieceLength_ = 0;
  if (length != 4) return;
  uint32_t unit = 0;
  for (char c : piece_) {
    const int d = HexDigit(c);
    if (d < 0) return;
    unit = unit * 16 + static_cast<uint32_t>(d);
  }
  Unit(static_cast<char16_t>(unit));
}

void CConnectorUpload::Unit(char16_t u) {
  if (inSpool_) {
    SpoolUnit(u);
    return;
  }
  if (!inTag_) {
    if (u == u'<') {
      inTag_ = true;
      tag_.assign(1, u);
    } else {
      document_.push_back(u);
    }
    return;
  }
  if (u == u'<') {
    document_ += tag_;
    tag_.assign(1, u);
    return;
  }
  tag_.push_back(u);
  if (u == u'>') {
    TagEnded();
    return;
  }
  // Only the Spooler start tag matters; a longer tag goes on as text.
  if (tag_.size() > 64) {
    document_ += tag_;
    tag_.clear();
    inTag_ = false;
  }
}

void CConnectorUpload::TagEnded() {
  inTag_ = false;
  document_ += tag_;
  constexpr std::u16string_view kStart = u"<Spooler";
  const bool spooler = tag_.size() > kStart.size() && std::u16string_view(tag_).substr(0, kStart.size()) == kStart &&
                       (tag_[kStart.size()] == u'>' || IsXmlSpace(tag_[kStart.size()])) &&
                       tag_[tag_.size() - 2] != u'/';
  tag_.clear();
  if (!spooler || spoolFd_ < 0 || spoolTaken_) return;
  inSpool_ = true;
  spoolTaken_ = true;
}

void CConnectorUpload::SpoolUnit(char16_t u) {
  if (inEntity_) {
    if (u == u';') {
      inEntity_ = false;
      const char16_t decoded = EntityUnit(entity_);
      entity_.clear();
      if (decoded) Base64Char(decoded);
      return;
    }
    if (entity_.size() < kMaxEntity) {
      entity_.push_back(u);
      return;
    }
    // Not a reference: its characters are data like any other.
    inEntity_ = false;
    Base64Char(u'&');
    for (char16_t c : entity_) Base64Char(c);
    entity_.clear();
  }
  if (u == u'&') {
    inEntity_ = true;
    return;
  }
  if (u == u'<') {
    // The element's data ends at the first markup; the rest of the document goes on.
    inSpool_ = false;
    FlushSpool();
    Unit(u);
    return;
  }
  Base64Char(u);
}

void CConnectorUpload::Base64Char(char16_t u) {
  if (padded_) return;
  if (u == u'=') {
    padded_ = true;
    return;
  }
  const int v = Base64Value(u);
  if (v < 0) return;
  bits_ = (bits_ << 6) | static_cast<uint32_t>(v);
  if (++bitCount_ < 4) return;
  out_.push_back(static_cast<char>(bits_ >> 16));
  out_.push_back(static_cast<char>((bits_ >> 8) & 0xFF));
  out_.push_back(static_cast<char>(bits_ & 0xFF));
  bits_ = 0;
  bitCount_ = 0;
  if (out_.size() >= kSpoolBlock) FlushSpool();
}

void CConnectorUpload::FlushSpool() {
  if (!inSpool_ && bitCount_ > 0) {
    // The last, short group, as the decoder of a whole text ends it.
    if (bitCount_ == 2) {
      out_.push_back(static_cast<char>(bits_ >> 4));
    } else if (bitCount_ == 3) {
      out_.push_back(static_cast<char>(bits_ >> 10));
      out_.push_back(static_cast<char>((bits_ >> 2) & 0xFF));
    }
    bits_ = 0;
    bitCount_ = 0;
  }
  size_t done = 0;
  while (done < out_.size() && !writeFailed_) {
    const ssize_t wrote = write(spoolFd_, out_.data() + done, out_.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      writeFailed_ = true;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  spoolBytes_ += done;
  out_.clear();
}
