#include "common/Translation.h"

#include <optional>

#include "common/ProgramResource.h"
#include "common/StringUtil.h"
#include "common/TextCodec.h"

namespace {

constexpr std::u16string_view kMarker = u"#!#";

// The two-letter section tried after the full one, or nullptr when the code is not longer
// than two characters or has no such section.
const CINISection* ShortSection(const CINIFile& table, std::u16string_view lang) {
  return lang.size() > 2 ? table.GetSection(lang.substr(0, 2)) : nullptr;
}

const CINISetting* FindSetting(const CINISection* section, std::u16string_view key) {
  return section ? section->GetSetting(key) : nullptr;
}

}  // namespace

bool LoadTranslationTable(CINIFile& table) {
  std::optional<std::string_view> resource = FindProgramResource(u"File", kTranslationResourceId);
  if (!resource) return false;
  return table.Parse(resource->data(), resource->size(), TextEncoding::Utf8);
}

std::u16string Translate(const CINIFile& table, std::u16string_view lang, std::u16string_view key,
                         std::u16string_view defaultText, bool wrap) {
  const CINISetting* setting = FindSetting(table.GetSection(lang), key);
  if (!setting) setting = FindSetting(ShortSection(table, lang), key);
  if (!setting) return std::u16string(defaultText);

  const std::u16string& value = setting->value();
  if (wrap && value.find(u'\'') != std::u16string::npos) return u"<![CDATA[" + value + u"]]>";
  return value;
}

std::string TranslatePage(const CINIFile& table, std::u16string_view lang, const std::string& page) {
  const CINISection* full = table.GetSection(lang);
  const CINISection* shortSection = ShortSection(table, lang);

  DecodedText decoded = DecodeText(page, DetectTextEncoding(page, TextEncoding::Utf8));
  if (!decoded.ok) return page;
  std::u16string& text = decoded.text;

  // One pass from left to right: a value is never searched again, so a value that holds a
  // marker (even its own key's) is written as it stands and the pass always ends.
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t open = text.find(kMarker, pos);
    if (open == std::u16string::npos) break;
    size_t close = text.find(kMarker, open + kMarker.size());
    if (close == std::u16string::npos) break;
    std::u16string_view key(text.data() + open + kMarker.size(), close - open - kMarker.size());
    const CINISetting* setting = full ? FindSetting(full, key) : FindSetting(shortSection, key);
    out.append(text, pos, open - pos);
    if (setting)
      out += setting->value();
    else
      out += key;
    pos = close + kMarker.size();
  }
  out.append(text, pos, std::u16string::npos);
  // A marker left without its pair goes.
  ReplaceAll(out, kMarker, u"");
  text.swap(out);
  return EncodeText(text, TextEncodingInfo(TextEncoding::Utf8, true)).bytes;
}
