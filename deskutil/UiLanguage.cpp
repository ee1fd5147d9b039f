#include "deskutil/UiLanguage.h"

#include <fnmatch.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "platform/text/CharsetConvert.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "dataaccess/IniFile.h"
#include "deskutil/FieldList.h"
#include "platform/process/ProgramFolder.h"

namespace {

constexpr std::u16string_view kCloudKey = u"Software\\Brannoch\\VelmoraCloud";

std::u16string Read(const CIniFile& file, std::u16string_view section, std::u16string_view key,
                    std::u16string_view def) {
  const std::u16string s(section), k(key), d(def);
  return file.GetString(s.c_str(), k.c_str(), d.c_str());
}

std::vector<TranslatedItem> ItemsOf(const CIniFile& file, std::u16string_view section,
                                    const std::vector<std::u16string>& pieces, bool skipMinusOne) {
  std::vector<TranslatedItem> items;
  for (const std::u16string& piece : pieces) {
    if (piece.empty()) continue;
    const int id = WideTextToInt(piece);
    if (skipMinusOne && id == -1) continue;
    std::u16string text = UnescapeTranslation(Read(file, section, piece, u""));
    if (!text.empty()) items.push_back({id, std::move(text)});
  }
  return items;
}

}  // namespace

std::u16string GetUiLanguage() {
  std::u16string code;
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey})
    if (RegGetString(HKEY_LOCAL_MACHINE, key, u"Lang", code, u"")) return code;
  return u"en";
}

std::u16string UnescapeTranslation(std::u16string_view text) {
  std::u16string out(text);
  ReplaceAll(out, u"\\n", u"\n");
  ReplaceAll(out, u"\\t", u"\t");
  ReplaceAll(out, u"\\\"", u"\"");
  return out;
}

std::u16string FindTranslationFileIn(CIniFile& translationFile, const std::string& folder, std::u16string_view pattern,
                                     std::u16string_view language) {
  const std::string glob = WideToUtf8NoThrow(std::u16string(pattern));
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::u16string path;
    try {
      path = Utf8ToWide(folder + "/" + name);
    } catch (const std::exception&) {
      continue;  // a name that is not UTF-8 cannot be opened through the INI reader
    }
    CIniFile candidate(path.c_str());
    const std::u16string served = candidate.GetString(u"Language", u"Name", u"");
    if (!served.empty() && served == language) {
      translationFile.SetPathName(path.c_str());
      return path;
    }
  }
  return u"";
}

std::u16string FindTranslationFile(CIniFile& translationFile, std::u16string_view pattern) {
  const std::string folder = GetProgramFolder();
  if (folder.empty()) return u"";
  return FindTranslationFileIn(translationFile, folder, pattern, GetUiLanguage());
}

bool HasTranslation(const CIniFile& translationFile) { return !translationFile.GetPathName().empty(); }

std::u16string GetTranslatedText(const CIniFile& translationFile, std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultText) {
  if (!HasTranslation(translationFile)) return std::u16string(defaultText);
  return UnescapeTranslation(Read(translationFile, section, key, defaultText));
}

std::vector<TranslatedItem> DialogTranslations(const CIniFile& translationFile, std::u16string_view section) {
  if (!HasTranslation(translationFile)) return {};
  const std::u16string list = Read(translationFile, section, u"DialogItems", u"");
  if (list.empty()) return {};
  std::vector<std::u16string> pieces;
  // A single identifier without any "," is a list of one, not an empty list.
  if (SplitText(list, u",", pieces, false) == 0) pieces = {list};
  return ItemsOf(translationFile, section, pieces, false);
}

std::vector<TranslatedItem> MenuTranslations(const CIniFile& translationFile, std::u16string_view section) {
  if (!HasTranslation(translationFile)) return {};
  const std::u16string list = Read(translationFile, section, u"DialogItems", u"");
  if (list.empty()) return {};
  std::vector<std::u16string> pieces;
  SplitList(list, pieces, u',');
  return ItemsOf(translationFile, section, pieces, true);
}
