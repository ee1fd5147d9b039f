// The UI language of the desktop programs (the set-up wizard and the tray assistant): the
// language code from the registry, the translation file chosen for it among the INI files
// beside the program, and the texts read from that file. Every text has a built-in English
// default, so a missing file, section or key never leaves a window without its text.
//
// A translation file names its language in [Language] Name and holds one section per window,
// menu or group of messages: "DialogItems" lists the control (or menu command) identifiers it
// translates, separated by ",", each listed identifier is a key holding the new text (0 stands
// for the window's caption), and message keys hold message texts. In values "\n", "\t" and
// "\"" are a line feed, a tab and a double quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CIniFile;

// The text of the registry value Lang under the product key, else the connector key, else the
// cloud key, used unchanged (an empty text too); "en" when none of them holds it.
std::u16string GetUiLanguage();

// The escapes of translation texts, applied in this order: \n, \t, \". A backslash before any
// other character stays.
std::u16string UnescapeTranslation(std::u16string_view text);

// Chooses the file of `folder` whose name matches `pattern` ("setup_*.ini") and whose
// [Language] Name equals `language` exactly (case matters; files without a Name and names that
// are not UTF-8 are skipped). Names are tried in sorted order, so the first of two files for one
// language wins the same way on every run. Gives translationFile the chosen path and returns it;
// empty text and no path when nothing matches.
std::u16string FindTranslationFileIn(CIniFile& translationFile, const std::string& folder, std::u16string_view pattern,
                                     std::u16string_view language);
// The same in the program's folder, for GetUiLanguage.
std::u16string FindTranslationFile(CIniFile& translationFile, std::u16string_view pattern);

// Whether a translation is in use (the file has a path).
bool HasTranslation(const CIniFile& translationFile);

// The key's text, unescaped; the default when the file lacks it (also unescaped). Without a
// translation the default comes back unchanged.
std::u16string GetTranslatedText(const CIniFile& translationFile, std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultText);

// One listed identifier and its text (unescaped, never empty).
struct TranslatedItem {
  int id;
  std::u16string text;
};

// What a dialog's section changes, in list order: the DialogItems pieces as they stand (not
// trimmed, empty ones left out; a list without "," is its single piece), each read as a signed
// decimal number (WideTextToInt: 0 when it starts with none), with the text of the key named
// exactly as the piece. Pieces without a text are left out.
std::vector<TranslatedItem> DialogTranslations(const CIniFile& translationFile, std::u16string_view section);

// What a menu's section changes: the pieces are trimmed of blanks, and a piece reading as -1
// is skipped; otherwise as for dialogs.
std::vector<TranslatedItem> MenuTranslations(const CIniFile& translationFile, std::u16string_view section);
