#include "platform/spooler/PrintGateUri.h"

#include <cctype>

namespace {

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only what Escape writes is taken back: anything else is not ours.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (Unreserved(c)) {
      out += static_cast<char>(c);
      continue;
    }
    if (c != '%' || i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return false;
    out += decoded;
    i += 2;
  }
  return true;
}

}  // namespace

std::string PrintGateDeviceUri(std::string_view original, std::string_view gateSocket) {
  return std::string(kPrintGateScheme) + ":" + Escape(original) + "?pipe=" + Escape(gateSocket);
}

bool SplitPrintGateDeviceUri(std::string_view uri, std::string& original, std::string& gateSocket) {
  original.clear();
  gateSocket.clear();
  const std::string prefix = std::string(kPrintGateScheme) + ":";
  if (uri.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = uri.substr(prefix.size());
  const size_t query = rest.find("?pipe=");
  if (query == std::string_view::npos) return false;
  std::string o, s;
  if (!Unescape(rest.substr(0, query), o) || !Unescape(rest.substr(query + 6), s)) return false;
  if (DeviceUriScheme(o).empty() || DeviceUriScheme(o) == kPrintGateScheme || s.empty() || s.front() != '/') return false;
  original = std::move(o);
  gateSocket = std::move(s);
  return true;
}

std::string DeviceUriScheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return {};
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return std::string(uri.substr(0, colon));
}

std::string DeviceUriWithoutPassword(std::string_view uri) {
  const size_t start = uri.find("://");
  if (start == std::string_view::npos) return std::string(uri);
  const size_t authority = start + 3;
  const size_t end = uri.find_first_of("/?#", authority);
  const std::string_view host = uri.substr(authority, end == std::string_view::npos ? std::string_view::npos : end - authority);
  const size_t at = host.rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  const size_t colon = host.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(uri);
  return std::string(uri.substr(0, authority)) + std::string(host.substr(0, colon)) +
         std::string(uri.substr(authority + at));
}
