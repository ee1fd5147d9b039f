// MD5 (RFC 1321) in its two roles: content digests of texts and files (32 upper-case hex
// digits, cMD5) and the password hash (32 lower-case hex digits of the password's ANSI bytes,
// PasswordMd5Hex). Stored values are compared as texts, so the case is part of each form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// A running MD5 digest. Final() returns the digest and starts afresh, so one context may
// digest any number of messages in turn. Belongs to one thread at a time.
class Md5Context {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5Context();
  ~Md5Context();
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;

  void Update(const void* data, size_t size);
  Digest Final();

 private:
  void Restart();
  evp_md_ctx_st* ctx_;  // owned
};

// Content digests. Each digest starts from a fresh state. One object belongs to one user at a
// time; the file read buffer is allocated at the first file digest and kept for later ones.
class cMD5 {
 public:
  cMD5() = default;
  virtual ~cMD5() = default;
  cMD5(const cMD5&) = delete;
  cMD5& operator=(const cMD5&) = delete;

  // Digest of the bytes before the terminating NUL (a null text is the empty text), as 32
  // upper-case hex digits.
  std::string DigestString(const char* text);
  // Digest of a file's content (path in UTF-8) as 32 upper-case hex digits; empty when the
  // file cannot be opened or a read fails.
  std::string DigestFile(const char* path);

 private:
  static constexpr size_t kReadBufferSize = 1000000;

  std::string Finish(Md5Context& md5);

  std::unique_ptr<uint8_t[]> readBuffer_;  // kReadBufferSize bytes once a file was digested
  std::string digestText_;                 // the last digest
};

// Digest of the bytes before the terminating NUL as 32 lower-case hex digits.
std::string Md5HexOfAnsi(const char* text);

// The stored form of a password: 32 lower-case hex digits of the MD5 of its Windows-1252
// bytes. Characters the code page lacks become "?" first, so passwords differing only in
// such characters hash alike. The empty password gives the digest of empty input.
std::u16string PasswordMd5Hex(std::u16string_view password);

// Compares two digest texts in time independent of where they differ (the length is not
// secret). Case-sensitive, as stored digests are compared.
bool DigestTextEquals(std::u16string_view a, std::u16string_view b);
