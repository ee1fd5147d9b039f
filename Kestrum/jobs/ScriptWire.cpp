#include "Kestrum/jobs/ScriptWire.h"

#include <cstring>

static void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

static void PutText(std::string& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

std::string EncodeScriptRequest(const ScriptRequest& request) {
  std::string out(4, '\0');
  out += static_cast<char>(request.mode);
  PutU32(out, request.timeLimitMs);
  out.append(reinterpret_cast<const char*>(&request.memoryLimit), sizeof request.memoryLimit);
  PutText(out, request.script);
  PutU32(out, static_cast<uint32_t>(request.calls.size()));
  for (const ScriptWireCall& call : request.calls) {
    PutText(out, call.name);
    PutU32(out, static_cast<uint32_t>(call.args.size()));
    for (const ScriptWireArg& arg : call.args) {
      out += static_cast<char>(arg.kind);
      if (arg.kind == ScriptWireArg::Text)
        PutText(out, arg.text);
      else
        out.append(reinterpret_cast<const char*>(&arg.number), sizeof arg.number);
    }
  }
  const uint32_t length = static_cast<uint32_t>(out.size() - 4);
  std::memcpy(out.data(), &length, 4);
  return out;
}

namespace {

// Reads fields off the front of a request, failing (and staying failed) at its end.
struct Reader {
  std::string_view rest;
  bool ok = true;

  template <typename T>
  T Fixed() {
    T v{};
    if (!ok || rest.size() < sizeof v) {
      ok = false;
      return v;
    }
    std::memcpy(&v, rest.data(), sizeof v);
    rest.remove_prefix(sizeof v);
    return v;
  }
  std::string Text() {
    const uint32_t n = Fixed<uint32_t>();
    if (!ok || rest.size() < n) {
      ok = false;
      return {};
    }
    std::string text(rest.substr(0, n));
    rest.remove_prefix(n);
    return text;
  }
};

}  // namespace

bool DecodeScriptRequest(std::string_view bytes, ScriptRequest& request) {
  Reader in{bytes};
  const uint8_t mode = in.Fixed<uint8_t>();
  if (mode > static_cast<uint8_t>(ScriptMode::Probe)) return false;
  request.mode = static_cast<ScriptMode>(mode);
  request.timeLimitMs = in.Fixed<uint32_t>();
  request.memoryLimit = in.Fixed<uint64_t>();
  request.script = in.Text();
  const uint32_t calls = in.Fixed<uint32_t>();
  if (calls > kMaxScriptCalls) return false;
  request.calls.clear();
  for (uint32_t i = 0; in.ok && i < calls; ++i) {
    ScriptWireCall call;
    call.name = in.Text();
    const uint32_t args = in.Fixed<uint32_t>();
    if (args > in.rest.size()) return false;  // each takes a byte at least
    for (uint32_t k = 0; in.ok && k < args; ++k) {
      ScriptWireArg arg;
      const uint8_t kind = in.Fixed<uint8_t>();
      if (kind > ScriptWireArg::Number) return false;
      arg.kind = static_cast<ScriptWireArg::Kind>(kind);
      if (arg.kind == ScriptWireArg::Text)
        arg.text = in.Text();
      else
        arg.number = in.Fixed<double>();
      call.args.push_back(std::move(arg));
    }
    request.calls.push_back(std::move(call));
  }
  return in.ok && in.rest.empty();
}

// ---------------------------------------------------------------------------------------
// The engine's strings are CESU-8: every UTF-16 unit, lone surrogates included, as its own
// 1-3 byte sequence, so that script strings count UTF-16 units as the language expects.

std::string ToCesu8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Four-byte UTF-8 forms become surrogate pairs.
std::u16string FromCesu8(std::string_view bytes) {
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < bytes.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}
