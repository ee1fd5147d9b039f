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

  // Every pass replaces all occurrences of the first marker; the table holds no "#!#" in its
  // values, so each pass leaves fewer markers and the loop ends.
  for (;;) {
    size_t open = text.find(kMarker);
    if (open == std::u16string::npos) break;
    size_t close = text.find(kMarker, open + kMarker.size());
    if (close == std::u16string::npos) break;

    std::u16string key = text.substr(open + kMarker.size(), close - open - kMarker.size());
    const CINISetting* setting = full ? FindSetting(full, key) : FindSetting(shortSection, key);
    std::u16string marker = std::u16string(kMarker) + key + std::u16string(kMarker);
    ReplaceAll(text, marker, setting ? std::u16string_view(setting->value()) : std::u16string_view(key));
  }
  ReplaceAll(text, kMarker, u"");

  return EncodeText(text, TextEncodingInfo(TextEncoding::Utf8, true)).bytes;
}
