#include "common/Md5.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/CharsetConvert.h"

namespace {

template <typename String>
String HexOf(const Md5Context::Digest& digest, const char* digits) {
  String text(32, 0);
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = static_cast<typename String::value_type>(digits[digest[i] >> 4]);
    text[2 * i + 1] = static_cast<typename String::value_type>(digits[digest[i] & 0x0F]);
  }
  return text;
}

constexpr const char* kUpperHex = "0123456789ABCDEF";
constexpr const char* kLowerHex = "0123456789abcdef";

// Closes a descriptor on every way out.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Md5Context

Md5Context::Md5Context() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  Restart();
}

Md5Context::~Md5Context() { EVP_MD_CTX_free(ctx_); }

void Md5Context::Restart() { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }

void Md5Context::Update(const void* data, size_t size) {
  if (size) EVP_DigestUpdate(ctx_, data, size);
}

Md5Context::Digest Md5Context::Final() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_, digest.data(), &length);
  Restart();
  return digest;
}

// ---------------------------------------------------------------------------------------
// cMD5

std::string cMD5::Finish(Md5Context& md5) {
  digestText_ = HexOf<std::string>(md5.Final(), kUpperHex);
  return digestText_;
}

std::string cMD5::DigestString(const char* text) {
  Md5Context md5;
  if (text) md5.Update(text, std::strlen(text));
  return Finish(md5);
}

std::string cMD5::DigestFile(const char* path) {
  if (!readBuffer_) readBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBufferSize);
  Md5Context md5;
  if (!path) return {};
  // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
  FileCloser file{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return {};
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return {};
  // The size at open is what gets digested: a file that grows meanwhile is cut there, one
  // that shrinks ends at its new end.
  auto remaining = static_cast<uint64_t>(st.st_size > 0 ? st.st_size : 0);
  while (remaining > 0) {
    size_t want = remaining < kReadBufferSize ? static_cast<size_t>(remaining) : kReadBufferSize;
    ssize_t got = ::read(file.fd, readBuffer_.get(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (got == 0) break;
    md5.Update(readBuffer_.get(), static_cast<size_t>(got));
    remaining -= static_cast<uint64_t>(got);
  }
  return Finish(md5);
}

// ---------------------------------------------------------------------------------------
// Password hash

std::string Md5HexOfAnsi(const char* text) {
  Md5Context md5;
  if (text) md5.Update(text, std::strlen(text));
  return HexOf<std::string>(md5.Final(), kLowerHex);
}

std::u16string PasswordMd5Hex(std::u16string_view password) {
  // Every byte of the ANSI form is hashed, whatever its length: cutting it (at a NUL or at a
  // fixed size) would let different passwords share one digest.
  std::string ansi = WideToAnsi(password.data(), static_cast<int>(password.size()));
  Md5Context md5;
  md5.Update(ansi.data(), ansi.size());
  return HexOf<std::u16string>(md5.Final(), kLowerHex);
}

bool DigestTextEquals(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}
