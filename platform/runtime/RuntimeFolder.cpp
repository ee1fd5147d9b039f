#include "platform/runtime/RuntimeFolder.h"

#include "platform/text/Utf16Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// Keeps a file name well below NAME_MAX once the extension is added.
static constexpr size_t kMaxEncodedName = 180;

static uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

static bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string RuntimeFolderPath() {
  const char* env = std::getenv("VELMORA_RUN_DIR");
  std::string folder = env && *env ? env : "/run/velmora";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string GetRuntimeFolder() {
  std::string folder = RuntimeFolderPath();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {};
  return folder;
}

std::string RuntimeObjectFileName(std::u16string_view name, std::string_view extension) {
  if (StartsWith(name, u"Global\\"))
    name.remove_prefix(7);
  else if (StartsWith(name, u"Local\\"))
    name.remove_prefix(6);
  static const char kHex[] = "0123456789ABCDEF";
  std::string bytes = PlatformUtf16ToUtf8(name);
  std::string encoded;
  for (unsigned char b : bytes) {
    bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_';
    if (plain) {
      encoded += static_cast<char>(b);
    } else {
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 0xF];
    }
  }
  if (encoded.empty()) encoded = "%";  // the empty name still gets a file of its own
  if (encoded.size() > kMaxEncodedName) {
    uint64_t h = Fnv1a64(bytes);
    std::string digest;
    for (int shift = 60; shift >= 0; shift -= 4) digest += kHex[(h >> shift) & 0xF];
    encoded = encoded.substr(0, kMaxEncodedName - 17) + "~" + digest;
  }
  return encoded + std::string(extension);
}

std::string RuntimeObjectPath(std::u16string_view name, std::string_view extension) {
  std::string folder = GetRuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/" + RuntimeObjectFileName(name, extension);
}
