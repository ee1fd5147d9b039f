#include "deskutil/UiLanguage.h"

#include <fnmatch.h>

#include <filesystem>
#include <system_error>

#include "common/CharsetConvert.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "deskutil/FieldList.h"

namespace {

constexpr std::u16string_view kCloudKey = u"Software\\Brannoch\\VelmoraCloud";

std::u16string Z(std::u16string_view text) { return std::u16string(text); }

std::u16string ItemsList(const CIniFile& file, std::u16string_view section) {
  if (file.GetPathName().empty()) return {};
  return file.GetString(Z(section).c_str(), u"DialogItems", u"");
}

std::u16string ItemText(const CIniFile& file, std::u16string_view section, const std::u16string& key) {
  return UnescapeTranslation(file.GetString(Z(section).c_str(), key.c_str(), u""));
}

}  // namespace

std::u16string GetUiLanguage() {
  for (std::u16string_view key : {kProductKey, kConnectorKey, kCloudKey}) {
    std::u16string code;
    if (RegGetString(HKEY_LOCAL_MACHINE, key, u"Lang", code, u"")) return code;
  }
  return u"en";
}

std::u16string FindTranslationFile(CIniFile& file, const std::string& folder, std::u16string_view pattern) {
  std::string glob;
  try {
    glob = WideToUtf8(Z(pattern));
  } catch (const std::exception&) {
    return {};
  }
  const std::u16string language = GetUiLanguage();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (fnmatch(glob.c_str(), name.c_str(), 0) != 0) continue;
    std::u16string path;
    try {
      path = Utf8ToWide(folder + "/" + name);
    } catch (const std::exception&) {
      continue;
    }
    CIniFile candidate(path.c_str());
    const std::u16string served = candidate.GetString(u"Language", u"Name", u"");
    if (served.empty() || served != language) continue;
    file.SetPathName(path.c_str());
    return path;
  }
  return {};
}

std::u16string UnescapeTranslation(std::u16string_view text) {
  std::u16string out(text);
  ReplaceAll(out, u"\\n", u"\n");
  ReplaceAll(out, u"\\t", u"\t");
  ReplaceAll(out, u"\\\"", u"\"");
  return out;
}

std::u16string GetTranslatedText(const CIniFile& file, std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultText) {
  if (file.GetPathName().empty()) return Z(defaultText);
  return UnescapeTranslation(file.GetString(Z(section).c_str(), Z(key).c_str(), Z(defaultText).c_str()));
}

std::vector<TranslatedItem> DialogTranslations(const CIniFile& file, std::u16string_view section) {
  std::vector<TranslatedItem> items;
  const std::u16string list = ItemsList(file, section);
  if (list.empty()) return items;
  std::vector<std::u16string> pieces;
  SplitText(list, u",", pieces, false);
  for (const std::u16string& piece : pieces) {
    std::u16string text = ItemText(file, section, piece);
    if (!text.empty()) items.push_back({WideTextToInt(piece), std::move(text)});
  }
  return items;
}

std::vector<TranslatedItem> MenuTranslations(const CIniFile& file, std::u16string_view section) {
  std::vector<TranslatedItem> items;
  const std::u16string list = ItemsList(file, section);
  if (list.empty()) return items;
  std::vector<std::u16string> pieces;
  SplitList(list, pieces, u',');
  for (const std::u16string& piece : pieces) {
    if (piece.empty()) continue;
    const int32_t id = WideTextToInt(piece);
    if (id == -1) continue;
    std::u16string text = ItemText(file, section, piece);
    if (!text.empty()) items.push_back({id, std::move(text)});
  }
  return items;
}
