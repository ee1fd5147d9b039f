// Look-up of the texts the server shows to people, in the language of the setting Lang.
//
// A text is found by a short English key in the section of the full language code ("zh-CN"),
// then, for a code longer than two characters, in the section of its first two ("zh"); a key
// found nowhere gives the English default of the caller (or, in a page, the key itself).
// Section names are matched without regard to the case of A to Z. The table is filled once and
// read-only afterwards, so any thread may translate without a lock.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "common/INIFile.h"

// Fills the table from the program's translation resource ("File" 102), decoded as UTF-8
// unless it carries another byte-order mark. False, with the table left empty, when the
// resource is missing or cannot be decoded: every look-up then gives its default.
bool LoadTranslationTable(CINIFile& table);

// The key's text in the language lang, else defaultText unchanged. A text found in the table
// that holds an apostrophe comes back as "<![CDATA[" text "]]>" when wrap is set; the default
// is never wrapped. A key present with an empty value gives the empty text.
std::u16string Translate(const CINIFile& table, std::u16string_view lang, std::u16string_view key,
                         std::u16string_view defaultText, bool wrap);

// The page with every marker, a key between two "#!#", replaced by the key's text in the
// language lang, or by the key itself when there is none; every "#!#" left over is removed.
// The full-language section alone is used when it exists, even for keys it lacks. Values are
// inserted as they stand. The page is decoded by its byte-order mark (UTF-8 without one) and
// comes back as UTF-8 with the mark; a page that cannot be decoded comes back unchanged.
std::string TranslatePage(const CINIFile& table, std::u16string_view lang, const std::string& page);

// A settings record that holds the loaded table and the language setting.
template <typename Settings>
concept TranslationSettings = requires(const Settings& settings) {
  { settings.TranslationTable } -> std::convertible_to<const CINIFile&>;
  { settings.Lang } -> std::convertible_to<std::u16string_view>;
};

// The same look-ups with the settings record's table and current Lang, read at each call.
template <TranslationSettings Settings>
std::u16string Translate(const Settings& settings, std::u16string_view key, std::u16string_view defaultText,
                         bool wrap) {
  return Translate(settings.TranslationTable, settings.Lang, key, defaultText, wrap);
}

template <TranslationSettings Settings>
std::string TranslatePage(const Settings& settings, const std::string& page) {
  return TranslatePage(settings.TranslationTable, settings.Lang, page);
}
