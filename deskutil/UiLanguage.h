// The desktop programs' UI language: the language code from the registry, the translation file
// beside the program that serves it, and the look-ups in that file.
//
// A translation file is an INI file read through CIniFile: section Language, key Name names the
// code it serves; a window's or menu's section lists the ids it translates under DialogItems
// ("0" is the window's caption) and holds one key per listed id; message keys hold single texts.
// A CIniFile without a path means "no translation": every look-up gives its default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/IniFile.h"

// The text of Lang under the product, connector and cloud keys (the first key that holds it
// wins, even when empty); "en" when none does. Used unchanged: no case folding, no shortening.
std::u16string GetUiLanguage();

// Gives `file` the path of the first file of `folder` whose name matches `pattern` (a shell
// pattern such as "assist_lang_*.ini") and whose Language Name equals GetUiLanguage exactly,
// in the order the folder lists them; returns the path, or empty text with the file untouched.
std::u16string FindTranslationFile(CIniFile& file, const std::string& folder, std::u16string_view pattern);

// The escapes of translation values: backslash-n a line feed, backslash-t a tab, backslash-quote
// a quote, in that order; any other backslash stays.
std::u16string UnescapeTranslation(std::u16string_view text);

// The key's text in the section, unescaped; the default unchanged when the file has no path,
// the default unescaped when the file lacks the key.
std::u16string GetTranslatedText(const CIniFile& file, std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultText);

// One translated control or menu item: its id and its non-empty text.
struct TranslatedItem {
  int32_t id = 0;
  std::u16string text;
};

// The texts a dialog's section gives: DialogItems split at "," (empty pieces dropped, pieces not
// trimmed, so a list without "," gives nothing), each piece's id read as a number and its text
// from the key named as the piece; items without text are left out.
std::vector<TranslatedItem> DialogTranslations(const CIniFile& file, std::u16string_view section);

// The texts a menu's section gives: DialogItems split at "," with each piece trimmed (a list
// without "," is its single piece); pieces that are empty or read as -1 are left out.
std::vector<TranslatedItem> MenuTranslations(const CIniFile& file, std::u16string_view section);
