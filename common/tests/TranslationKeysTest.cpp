// The shipped translation table against the keys the programs look up.
//
// The keys are collected from the sources: every call of Translate whose key and English default
// are written out as texts, and, for a call that is handed its key by someone else, the places
// kForwarded names. A call with a key of neither kind fails the test until it is listed, so a
// new key cannot slip past. Web pages (".htm", ".html") add the keys of their "#!#" markers.
// GCC 12 warns inside its own <regex> (a std::function it thinks uninitialised) at -O1.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "platform/text/CharsetConvert.h"
#include "common/INIFile.h"
#include "common/PjlStatus.h"
#include "common/TextCodec.h"
#include "common/Translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where a key handed on by a call comes from.
enum class From {
  Nowhere,  // the call forwards its own caller's key, and those callers are calls of Translate
  Calls,    // the calls of `name` in `file`, key and default at argument `key` and `text`
  Pairs,    // matches of `pattern` in `file`: group 1 the key, group 2 the default if present
  List,     // every text in the initializer of the array `name` in `file`, each its own default
  Pjl,      // the texts of the PJL status codes
};

struct Forwarded {
  const char* site;         // the file of the call
  const char* keyArgument;  // the key argument as written there
  From from;
  const char* file = nullptr;
  const char* name = nullptr;
  int key = 0, text = 1;
};

const Forwarded kForwarded[] = {
    {"common/Translation.h", "key", From::Nowhere},
    {"Kestrum/DbWeb30/DbWeb30.cpp", "key", From::Nowhere},
    {"Kestrum/DbWeb30/DisplayNames.cpp", "key", From::Nowhere},
    // Every notification is translated by the dispatcher, its text serving as the key.
    {"Kestrum/DbWeb30/NotifyHandlers.cpp", "text", From::Calls, "Kestrum/DbWeb30/NotifyHandlers.cpp", "DispatchNotify",
     2, 2},
    {"Kestrum/DbWeb30/NotifyHandlers.cpp", "text", From::Calls, "Kestrum/service/NotifierWorker.cpp", "DispatchNotify",
     2, 2},
    // The event watcher hands on texts it translated itself, or events as they were stored.
    {"Kestrum/service/NotifierWorker.cpp", "text", From::Nowhere},
    {"Kestrum/service/NotifierWorker.cpp", "e.Info", From::Nowhere},
    {"Kestrum/DbWeb30/ArchivedJobHandlers.cpp", "error", From::Nowhere},
    {"Kestrum/DbWeb30/ClientHandlers.cpp", "key", From::Calls, "Kestrum/DbWeb30/ClientHandlers.cpp", "ClientError", 2,
     3},
    {"Kestrum/DbWeb30/ClientHandlers.cpp", "key", From::Calls, "Kestrum/DbWeb30/ClientHandlers.cpp", "fail", 0, 1},
    {"Kestrum/DbWeb30/PrinterStatusText.cpp", "key", From::Calls, "Kestrum/DbWeb30/PrinterStatusText.cpp", "tr", 0, 1},
    {"Kestrum/DbWeb30/PrinterStatusText.cpp", "item->key", From::Pairs, "Kestrum/DbWeb30/PrinterStatusText.cpp",
     R"re(\{\s*[A-Za-z_0-9 <]+,\s*u"([^"]*)",\s*u"([^"]*)"\s*\})re"},
    {"Kestrum/DbWeb30/PrinterStatusText.cpp", "kDeviceStatus[status - 2]", From::List,
     "Kestrum/DbWeb30/PrinterStatusText.cpp", "kDeviceStatus"},
    {"Kestrum/DbWeb30/PrinterStatusText.cpp", "text", From::Pjl},
    {"Kestrum/DbWeb30/PrinterStatusText.cpp", "item->key", From::Pairs, "Kestrum/snmp/PrinterErrorBits.h",
     R"re(\{\s*[A-Za-z_0-9 <]+,\s*u"([^"]*)",\s*u"([^"]*)"\s*\})re"},
    {"Kestrum/DbWeb30/PrintingReport.cpp", "key", From::Calls, "Kestrum/DbWeb30/PrintingReport.cpp", "tr", 0, 1},
    {"Kestrum/service/NotifierWorker.cpp", "key", From::Calls, "Kestrum/service/NotifierWorker.cpp", "FormatText", 0, 1},
    {"Kestrum/service/NotifierWorker.cpp", "kind.idleKey", From::Pairs, "Kestrum/service/NotifierWorker.cpp",
     R"re(u"([^"%]*)",\s*u"([^"]*%[^"]*)")re"},
    {"Kestrum/service/NotifierWorker.cpp", "kind.costKey", From::Pairs, "Kestrum/service/NotifierWorker.cpp",
     R"re(u"([^"%]*)",\s*u"([^"]*%[^"]*)")re"},
    {"Kestrum/service/NotifierWorker.cpp", "kind.pagesKey", From::Pairs, "Kestrum/service/NotifierWorker.cpp",
     R"re(u"([^"%]*)",\s*u"([^"]*%[^"]*)")re"},
    {"Kestrum/DbWeb30/PrinterStatusHandlers.cpp", "key", From::Calls, "Kestrum/snmp/PrinterSnmpInfo.cpp", "translate", 0,
     1},
    {"Kestrum/snmp/PrinterSnmpInfo.cpp", "text", From::Calls, "Kestrum/snmp/PrinterSnmpInfo.cpp", "statusText", 0, 0},
    {"Kestrum/snmp/PrinterSnmpInfo.cpp", "bit.key", From::Pairs, "Kestrum/snmp/PrinterErrorBits.h",
     R"re(\{\s*[A-Za-z_0-9 <]+,\s*u"([^"]*)",\s*u"([^"]*)"\s*\})re"},
    {"Kestrum/DbWeb30/DirectoryListHandlers.cpp", "key", From::Calls, "Kestrum/DbWeb30/DirectoryListHandlers.cpp", "text", 0, 1},
    {"Kestrum/DbWeb30/PaidCardHandlers.cpp", "key", From::Calls, "Kestrum/DbWeb30/PaidCardHandlers.cpp", "text", 0, 1},
    {"Kestrum/DbWeb30/PaperTypeHandlers.cpp", "key", From::Calls, "Kestrum/DbWeb30/PaperTypeHandlers.cpp", "text", 0, 1},
    {"Kestrum/DbEngine30/Quotas.cpp", "chosen.key", From::Pairs, "Kestrum/DbEngine30/Quotas.cpp",
     R"re(\{\s*u"([^"]*)",\s*u"([^"]*)"\s*\})re"},
    {"Kestrum/DbEngine30/Users.cpp", "kUsersTable.addedKey", From::Pairs, "Kestrum/DbEngine30/DirectoryOperations.cpp",
     R"re(kUsersTable\s*\{[^}]*u"([^"]*)"\s*\})re"},
    {"Kestrum/DbEngine30/Computers.cpp", "kComputersTable.addedKey", From::Pairs,
     "Kestrum/DbEngine30/DirectoryOperations.cpp", R"re(kComputersTable\s*\{[^}]*u"([^"]*)"\s*\})re"},
    {"Kestrum/DbWeb30/PrintLogHandlers.cpp", "word", From::Calls, "Kestrum/DbWeb30/PrintLogHandlers.cpp", "t", 0, 0},
    {"Kestrum/DbWeb30/LogEntryHandlers.cpp", "word", From::Calls, "Kestrum/DbWeb30/LogEntryHandlers.cpp", "t", 0, 0},
    {"Kestrum/DbWeb30/ReportHandlers.cpp", "word", From::Calls, "Kestrum/DbWeb30/ReportHandlers.cpp", "t", 0, 0},
    {"Kestrum/DbWeb30/SearchHandlers.cpp", "word", From::Calls, "Kestrum/DbWeb30/SearchHandlers.cpp", "t", 0, 0},
    {"Kestrum/DbWeb30/SearchHandlers.cpp", "kLabels[hits[i].Kind - 1]", From::List, "Kestrum/DbWeb30/SearchHandlers.cpp",
     "kLabels"},
    {"Kestrum/DbWeb30/DashboardWidgets.cpp", "word", From::Calls, "Kestrum/DbWeb30/DashboardWidgets.cpp", "t", 0, 0},
    {"Kestrum/DbWeb30/DashboardWidgets.cpp", "tip.text", From::Pairs, "Kestrum/DbWeb30/DashboardWidgets.cpp",
     R"re(\{u"(<small>[^"]*)",)re"},
    {"Kestrum/DbWeb30/DashboardWidgets.cpp", "tip.linkText", From::Pairs, "Kestrum/DbWeb30/DashboardWidgets.cpp",
     R"re(</small>",\s*u"([^"]*)")re"},
};

// A key's English texts and the places that give them. The table matches keys without regard
// to the case of A to Z, so keys that differ only so are one key.
struct KeyUse {
  std::string key;  // as first seen
  std::set<std::string> defaults;
  std::set<std::string> places;
};
using KeyUses = std::map<std::string, KeyUse>;  // by the key with A to Z lower-cased

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The position after the literal that starts at `at` (a quote or an apostrophe).
size_t SkipLiteral(const std::string& text, size_t at) {
  const char quote = text[at];
  if (quote == '"' && at > 0 && text[at - 1] == 'R') {
    size_t open = text.find('(', at);
    if (open == std::string::npos) return text.size();
    std::string end = ")" + text.substr(at + 1, open - at - 1) + "\"";
    size_t close = text.find(end, open);
    return close == std::string::npos ? text.size() : close + end.size();
  }
  size_t i = at + 1;
  while (i < text.size() && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
  return std::min(i + 1, text.size());
}

// A digit separator (1'000) is no character literal.
bool OpensLiteral(const std::string& text, size_t i) {
  return text[i] == '"' || (text[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))));
}

// The source with its comments turned into blanks; literals are kept.
std::string StripComments(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size();) {
    if (OpensLiteral(out, i)) {
      i = SkipLiteral(out, i);
    } else if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      size_t end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
      for (; i < end; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of an argument made only of string literals ("a" "b" joined), or nothing.
std::optional<std::string> LiteralValue(const std::string& argument) {
  std::string arg = Trim(argument), value;
  size_t i = 0;
  bool any = false;
  while (i < arg.size()) {
    size_t quote = arg.find('"', i);
    if (quote == std::string::npos) return std::nullopt;
    std::string prefix = Trim(arg.substr(i, quote - i));
    if (prefix != "" && prefix != "u" && prefix != "u8" && prefix != "L") return std::nullopt;
    size_t end = SkipLiteral(arg, quote);
    for (size_t k = quote + 1; k + 1 < end; ++k) {
      if (arg[k] != '\\') {
        value += arg[k];
        continue;
      }
      const char e = arg[++k];
      value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    any = true;
    i = end;
    while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\n' || arg[i] == '\t' || arg[i] == '\r')) ++i;
  }
  if (!any) return std::nullopt;
  return value;
}

// The texts an argument can give: one literal, or a condition choosing between two.
std::optional<std::vector<std::string>> ArgumentTexts(const std::string& argument) {
  if (auto value = LiteralValue(argument)) return std::vector<std::string>{*value};
  size_t question = std::string::npos, colon = std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    if (OpensLiteral(argument, i)) {
      i = SkipLiteral(argument, i) - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0 && c == '?' && question == std::string::npos) {
      question = i;
    } else if (depth == 0 && c == ':' && question != std::string::npos && colon == std::string::npos &&
               argument.compare(i, 2, "::") != 0 && (i == 0 || argument[i - 1] != ':')) {
      colon = i;
    }
  }
  if (colon == std::string::npos) return std::nullopt;
  auto first = LiteralValue(argument.substr(question + 1, colon - question - 1));
  auto second = LiteralValue(argument.substr(colon + 1));
  if (!first || !second) return std::nullopt;
  return std::vector<std::string>{*first, *second};
}

// A parameter in a declaration or definition: "const T& name", "T* name", "T name".
bool IsParameter(const std::string& argument) {
  static const std::regex parameter(R"(^(const\s+)?[A-Za-z_][\w:]*(<[^>]*>)?(\s*[&*]+\s*|\s+)([A-Za-z_]\w*)?$)");
  return std::regex_match(Trim(argument), parameter);
}

struct Call {
  size_t line;
  std::vector<std::string> args;
};

// The calls of `name` in the (comment-free) text, each with its top-level arguments.
// Declarations and definitions of a function of that name are left out.
std::vector<Call> FindCalls(const std::string& text, const std::string& name) {
  std::vector<Call> calls;
  for (size_t i = 0; i < text.size();) {
    if (OpensLiteral(text, i)) {
      i = SkipLiteral(text, i);
      continue;
    }
    if (text.compare(i, name.size(), name) != 0 || (i > 0 && IsIdentChar(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t open = i + name.size();
    while (open < text.size() && (text[open] == ' ' || text[open] == '\n')) ++open;
    if (open >= text.size() || text[open] != '(') {
      ++i;
      continue;
    }
    Call call{static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(i), '\n')) + 1, {}};
    std::string current;
    int depth = 0;
    size_t k = open + 1;
    for (; k < text.size(); ++k) {
      const char c = text[k];
      if (OpensLiteral(text, k)) {
        size_t end = SkipLiteral(text, k);
        current += text.substr(k, end - k);
        k = end - 1;
        continue;
      }
      if (depth == 0 && (c == ',' || c == ')')) {
        if (!Trim(current).empty() || c == ',') call.args.push_back(current);
        current.clear();
        if (c == ')') break;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') --depth;
      current += c;
    }
    i = k;
    bool declaration = false;
    for (const std::string& arg : call.args) declaration = declaration || IsParameter(arg);
    if (!declaration) calls.push_back(std::move(call));
  }
  return calls;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class KeyCollector {
 public:
  explicit KeyCollector(fs::path root) : root_(std::move(root)) {}

  void Add(const std::string& key, const std::string& text, const std::string& place) {
    KeyUse& use = keys_[LowerAscii(key)];
    if (use.key.empty()) use.key = key;
    use.defaults.insert(text);
    use.places.insert(place);
  }

  // Key and default of every call of `name` in `file`, at the given argument positions;
  // `keyAt` < 0 chooses them by the argument count of Translate.
  void CollectCalls(const std::string& file, const std::string& name, int keyAt, int textAt) {
    for (const Call& call : FindCalls(Source(file), name)) {
      int key = keyAt, text = textAt;
      if (keyAt < 0) {
        // (key, default), (key, default, wrap), (settings, key, default, wrap),
        // (table, lang, key, default, wrap)
        const int count = static_cast<int>(call.args.size());
        key = count <= 3 ? 0 : count - 3;
        text = key + 1;
      }
      const std::string place = file + ":" + std::to_string(call.line);
      if (text >= static_cast<int>(call.args.size())) {
        problems_.push_back(place + ": a call of " + name + " without key and default");
        continue;
      }
      const std::string keyArgument = Trim(call.args[static_cast<size_t>(key)]);
      auto keys = ArgumentTexts(keyArgument);
      auto texts = ArgumentTexts(call.args[static_cast<size_t>(text)]);
      if (keys && texts && keys->size() == texts->size()) {
        for (size_t n = 0; n < keys->size(); ++n) Add((*keys)[n], (*texts)[n], place);
        continue;
      }
      CollectForwarded(file, keyArgument, place);
    }
  }

  void CollectPages() {
    static const std::string marker = "#!#";
    for (const fs::path& path : Files({".htm", ".html"})) {
      const std::string page = ReadFile(path);
      // Markers pair from the start, as the page translation pairs them.
      for (size_t at = page.find(marker); at != std::string::npos;) {
        size_t end = page.find(marker, at + marker.size());
        if (end == std::string::npos) break;
        std::string key = page.substr(at + marker.size(), end - at - marker.size());
        Add(key, key, fs::relative(path, root_).string());
        at = page.find(marker, end + marker.size());
      }
    }
  }

  std::vector<fs::path> Files(const std::set<std::string>& extensions) const {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name.starts_with(".") || name == "build" || name == "tests" || name == "bench" ||
                                     name == "var")) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && extensions.count(it->path().extension().string()) != 0) files.push_back(it->path());
    }
    return files;
  }

  std::string Relative(const fs::path& path) const { return fs::relative(path, root_).generic_string(); }

  const KeyUses& keys() const { return keys_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  const std::string& Source(const std::string& file) {
    auto found = sources_.find(file);
    if (found == sources_.end()) found = sources_.emplace(file, StripComments(ReadFile(root_ / file))).first;
    return found->second;
  }

  void CollectForwarded(const std::string& file, const std::string& keyArgument, const std::string& place) {
    bool listed = false;
    for (const Forwarded& f : kForwarded) {
      if (file != f.site || keyArgument != f.keyArgument) continue;
      listed = true;
      const std::string from = f.file ? f.file : "";
      switch (f.from) {
        case From::Nowhere:
          break;
        case From::Calls:
          CollectCalls(from, f.name, f.key, f.text);
          break;
        case From::Pairs: {
          const std::string& text = Source(from);
          const std::regex pattern(f.name);
          for (auto m = std::sregex_iterator(text.begin(), text.end(), pattern); m != std::sregex_iterator(); ++m) {
            const std::string key = (*m)[1].str();
            Add(key, m->size() > 2 && (*m)[2].matched ? (*m)[2].str() : key, from);
          }
          break;
        }
        case From::List: {
          const std::string& text = Source(from);
          const std::regex pattern(std::string(f.name) + R"(\s*\[\s*\]\s*=\s*\{([^}]*)\})");
          std::smatch m;
          if (!std::regex_search(text, m, pattern)) {
            problems_.push_back(place + ": no array " + f.name + " in " + from);
            break;
          }
          const std::string items = m[1].str();
          const std::regex literal(R"re(u"([^"]*)")re");
          for (auto l = std::sregex_iterator(items.begin(), items.end(), literal); l != std::sregex_iterator(); ++l)
            Add((*l)[1].str(), (*l)[1].str(), from);
          break;
        }
        case From::Pjl: {
          std::set<std::u16string> texts;
          for (int32_t code = 0; code < 100000; ++code) texts.insert(PjlStatusText(code));
          for (const std::u16string& text : texts) Add(WideToUtf8(text), WideToUtf8(text), "common/PjlStatus.cpp");
          break;
        }
      }
    }
    if (!listed)
      problems_.push_back(place + ": the key " + keyArgument +
                          " is no text; list in kForwarded where its keys come from");
  }

  fs::path root_;
  std::map<std::string, std::string> sources_;
  KeyUses keys_;
  std::vector<std::string> problems_;
};

// The printf conversions of a format, in order ("%%" is none).
std::vector<std::u16string> Conversions(const std::u16string& format) {
  std::vector<std::u16string> found;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') continue;
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      ++i;
      continue;
    }
    size_t end = format.find_first_of(u"diouxXeEfFgGaAcCsSpn", i + 1);
    if (end == std::u16string::npos) end = format.size() - 1;
    found.push_back(format.substr(i, end - i + 1));
    i = end;
  }
  return found;
}

std::string Join(const std::vector<std::u16string>& list) {
  std::string text;
  for (const std::u16string& item : list) text += (text.empty() ? "" : " ") + WideToUtf8NoThrow(item);
  return "[" + text + "]";
}

const char16_t* const kLanguages[] = {u"de", u"es", u"fr", u"it", u"ko", u"ja",
                                      u"nl", u"pt", u"zh", u"zh-CN", u"zh-TW", u"ru"};

class TranslationKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    collector_ = new KeyCollector(VELMORA_SOURCE_DIR);
    EXPECT_TRUE(LoadTranslationTable(table_));
    for (const fs::path& path : collector_->Files({".cpp", ".cc", ".h"}))
      collector_->CollectCalls(collector_->Relative(path), "Translate", -1, -1);
    collector_->CollectPages();
  }
  static void TearDownTestSuite() {
    delete collector_;
    collector_ = nullptr;
  }

  static const CINISection& Section(const char16_t* name) {
    static const CINISection empty(u"");
    const CINISection* section = table_.GetSection(name);
    return section ? *section : empty;
  }
  static std::u16string Value(const CINISection& section, const std::u16string& key) {
    const CINISetting* setting = section.GetSetting(key);
    return setting ? setting->value() : std::u16string();
  }
  // Whether the key's English texts differ in their conversions: one translation cannot
  // serve all of its call sites.
  static bool FormatsDisagree(const KeyUse& use) {
    std::set<std::vector<std::u16string>> forms;
    for (const std::string& text : use.defaults) forms.insert(Conversions(Utf8ToWide(text)));
    return forms.size() > 1;
  }

  static CINIFile table_;
  static KeyCollector* collector_;
};

CINIFile TranslationKeysTest::table_;
KeyCollector* TranslationKeysTest::collector_ = nullptr;

}  // namespace

TEST_F(TranslationKeysTest, EveryCallSiteIsUnderstood) {
  for (const std::string& problem : collector_->problems()) ADD_FAILURE() << problem;
  // The scan finds the look-ups of the server: direct ones, forwarded ones and table-driven.
  const KeyUses& keys = collector_->keys();
  for (const char* key : {"Yes", "Clients_service_is_disabled", "STATUS_PAPER_JAM", "Unknown PJL Error",
                          "Reset every week", "User added", "Warmup", "Wrong login or password"}) {
    EXPECT_EQ(keys.count(LowerAscii(key)), 1u) << key;
  }
  EXPECT_EQ(keys.at("count max").defaults, std::set<std::string>{"Count (max %i pages)"});
}

TEST_F(TranslationKeysTest, EveryKeyHasItsEnglishEntry) {
  const CINISection& en = Section(u"en");
  for (const auto& [lowered, use] : collector_->keys()) {
    SCOPED_TRACE(use.key + " (" + *use.places.begin() + ")");
    const std::u16string wide = Utf8ToWide(use.key);
    if (use.defaults.size() > 1) {
      // An [en] entry would replace the English text of all but one of the call sites.
      EXPECT_FALSE(en.HasKey(wide)) << "the code gives this key more than one English text";
      continue;
    }
    // [en] holds no apostrophe (the table test says why): such a key's English is the code's.
    if (!en.HasKey(wide) && use.defaults.begin()->find('\'') != std::string::npos) continue;
    // English dates are the runtime's own format.
    if (use.key == "LocalDateFormat") continue;
    if (!en.HasKey(wide)) {
      ADD_FAILURE() << "no [en] entry";
      continue;
    }
    EXPECT_EQ(WideToUtf8NoThrow(Value(en, wide)), *use.defaults.begin());
  }
}

TEST_F(TranslationKeysTest, EveryLanguageTranslatesEveryKey) {
  const CINISection& en = Section(u"en");
  for (const char16_t* lang : kLanguages) {
    const CINISection& section = Section(lang);
    SCOPED_TRACE(WideToUtf8NoThrow(lang));
    for (const auto& [lowered, setting] : en.settings()) {
      const std::u16string& key = setting->key();
      EXPECT_TRUE(section.HasKey(key)) << WideToUtf8NoThrow(key);
      // A translation that equals the English text is allowed (names, abbreviations), an empty
      // one is not: it would blank the text.
      EXPECT_FALSE(Value(section, key).empty()) << WideToUtf8NoThrow(key);
    }
    for (const auto& [lowered, use] : collector_->keys()) {
      // Keys with several English texts have no [en] entry but are translated all the same,
      // unless their texts are formats that disagree.
      if (use.defaults.size() < 2 || FormatsDisagree(use)) continue;
      EXPECT_TRUE(section.HasKey(Utf8ToWide(use.key))) << use.key;
    }
    // Nothing beyond those and the date format: a key no one looks up is a misspelt one.
    for (const auto& [lowered, setting] : section.settings()) {
      auto use = collector_->keys().find(WideToUtf8NoThrow(lowered));
      const bool looked_up = use != collector_->keys().end() &&
                             (use->second.defaults.size() > 1 ||
                              use->second.defaults.begin()->find('\'') != std::string::npos);
      EXPECT_TRUE(en.HasKey(setting->key()) || looked_up || setting->key() == u"LocalDateFormat")
          << WideToUtf8NoThrow(setting->key());
    }
  }
}

TEST_F(TranslationKeysTest, TranslatedFormatsKeepTheEnglishConversions) {
  const CINISection& en = Section(u"en");
  for (const char16_t* lang : kLanguages) {
    const CINISection& section = Section(lang);
    for (const auto& [lowered, setting] : section.settings()) {
      const std::u16string& key = setting->key();
      SCOPED_TRACE(WideToUtf8NoThrow(std::u16string(lang) + u": " + key));
      if (key == u"LocalDateFormat") continue;
      std::set<std::vector<std::u16string>> expected;
      if (en.HasKey(key)) expected.insert(Conversions(Value(en, key)));
      auto use = collector_->keys().find(WideToUtf8NoThrow(lowered));
      if (use != collector_->keys().end()) {
        // Translating a key whose English texts disagree breaks one of its call sites.
        EXPECT_FALSE(FormatsDisagree(use->second)) << "translated, but its English texts differ in conversions";
        for (const std::string& text : use->second.defaults) expected.insert(Conversions(Utf8ToWide(text)));
      }
      for (const auto& conversions : expected) {
        EXPECT_EQ(Join(Conversions(setting->value())), Join(conversions));
      }
    }
  }
}

TEST_F(TranslationKeysTest, DateFormatsAreTheRuntimeFormatters) {
  EXPECT_FALSE(Section(u"en").HasKey(u"LocalDateFormat"));
  for (const char16_t* lang : kLanguages) {
    SCOPED_TRACE(WideToUtf8NoThrow(lang));
    const std::u16string format = Value(Section(lang), u"LocalDateFormat");
    ASSERT_FALSE(format.empty());
    // strftime fields only; a printf conversion here would be filled with nothing.
    for (size_t i = 0; i < format.size(); ++i) {
      if (format[i] != u'%') continue;
      ASSERT_LT(i + 1, format.size());
      EXPECT_NE(std::u16string(u"dmyYxbBaAeHMS").find(format[++i]), std::u16string::npos);
    }
  }
}

TEST(TranslationKeyScanTest, CallsLiteralsAndForwardedKeys) {
  const std::string source = StripComments(
      "std::u16string Translate(const CINIFile& table, std::u16string_view key);\n"
      "x = Translate(*s, u\"Count max\", u\"Count (max %i pages)\", true); // Translate(u\"No\", u\"No\")\n"
      "y = Translate(u\"A\" u\"B\", u\"Ab\");\n"
      "z = Translate(c == 1 ? u\"Yes\" : u\"No\", c == 1 ? u\"Yes\" : u\"No\", true);\n"
      "w = web.Translate(key, text, false); s = \"Translate(u\\\"q\\\", u\\\"q\\\")\";\n"
      "/* Translate(u\"gone\", u\"gone\") */ v = ::Translate(table, lang, kKeys[i], kTexts[i], true);\n");
  std::vector<Call> calls = FindCalls(source, "Translate");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].line, 2u);
  EXPECT_EQ(*LiteralValue(calls[0].args[1]), "Count max");
  EXPECT_EQ(*LiteralValue(calls[1].args[0]), "AB");
  EXPECT_EQ(*ArgumentTexts(calls[2].args[0]), (std::vector<std::string>{"Yes", "No"}));
  EXPECT_FALSE(ArgumentTexts(calls[3].args[0]).has_value());
  EXPECT_EQ(calls[4].args.size(), 5u);
  EXPECT_EQ(Trim(calls[4].args[2]), "kKeys[i]");
  EXPECT_TRUE(IsParameter("const char16_t* key"));
  EXPECT_TRUE(IsParameter("const std::u16string&"));
  EXPECT_FALSE(IsParameter("key"));
  EXPECT_FALSE(IsParameter("*settings"));

  EXPECT_EQ(Conversions(u"Count (max %i pages), 100%% of %-5.2f %s"),
            (std::vector<std::u16string>{u"%i", u"%-5.2f", u"%s"}));
}

namespace {

// The keys a desktop program looks up, by section of its own translation files.
using SectionKeys = std::map<std::string, std::set<std::string>>;

std::vector<fs::path> SourcesOf(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / folder))
    if (entry.is_regular_file() && entry.path().extension() == ".cpp") files.push_back(entry.path());
  return files;
}

// Checks every table in `folder` whose name begins with `prefix`: each section that keys are looked up in has
// each of them with a text, and nothing beside them and the control numbers of DialogItems.
void ExpectTablesHold(const std::string& folder, const std::string& prefix, const SectionKeys& keys) {
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || entry.path().extension() != ".ini") continue;
    ++tables;
    // The desktop programs' tables end their lines with LF alone; the reader here wants CR LF.
    std::string text = ReadFile(entry.path()), lines;
    for (char c : text) {
      if (c == '\n' && (lines.empty() || lines.back() != '\r')) lines += '\r';
      lines += c;
    }
    CINIFile table;
    ASSERT_TRUE(table.Parse(lines, TextEncoding::Utf8)) << name;
    for (const auto& [section, wanted] : keys) {
      SCOPED_TRACE(name + " [" + section + "]");
      const CINISection* found = table.GetSection(Utf8ToWide(section));
      ASSERT_NE(found, nullptr);
      for (const std::string& key : wanted) {
        const CINISetting* setting = found->GetSetting(Utf8ToWide(key));
        EXPECT_TRUE(setting && !setting->value().empty()) << key;
      }
      for (const auto& [lowered, setting] : found->settings()) {
        const std::string key = WideToUtf8NoThrow(setting->key());
        const bool control = key == "DialogItems" || key.find_first_not_of("0123456789") == std::string::npos;
        EXPECT_TRUE(control || wanted.count(key) != 0) << key << ": looked up by nobody";
      }
    }
  }
  EXPECT_GE(tables, 2) << "the German and French tables at least";
}

}  // namespace

// The tray's messages: every key it looks up in [Messages] (CMainFrame::Text and the desktop-client
// requests' Text, and the keys handed to PrintServerCommand) has a text in every shipped table.
TEST(DesktopTranslationKeysTest, TheTraysTablesTranslateEveryMessage) {
  SectionKeys keys;
  for (const fs::path& path : SourcesOf("Pellamy")) {
    const std::string source = StripComments(ReadFile(path));
    for (const Call& call : FindCalls(source, "Text")) {
      ASSERT_EQ(call.args.size(), 2u) << path << ":" << call.line;
      const auto key = LiteralValue(call.args[0]);
      if (key) {
        keys["Messages"].insert(*key);
        continue;
      }
      // Handed on. The calls of PrintServerCommand give theirs, as (waitKey, waitText, word,
      // finalKey, finalText); the connection's own failures (common/TCPQuery.cpp,
      // Pellamy/NegotiateClient.cpp) are technical texts that keep their English.
      const std::string argument = Trim(call.args[0]);
      const std::string file = path.filename().string();
      const bool known = (file == "MainFrame.cpp" && (argument == "waitKey" || argument == "finalKey")) ||
                         (file == "ClientInfoQuery.cpp" &&
                          (argument == "std::u16string(key).c_str()" || argument == "failure.key.c_str()"));
      ASSERT_TRUE(known) << path << ":" << call.line << ": the key " << argument << " is no text";
    }
    for (const Call& call : FindCalls(source, "PrintServerCommand")) {
      ASSERT_EQ(call.args.size(), 5u) << path << ":" << call.line;
      for (size_t at : {0u, 3u})
        if (const auto key = LiteralValue(call.args[at])) keys["Messages"].insert(*key);
    }
  }
  for (const char* key : {"Helper_not_running", "Helper_access_denied", "Pipe_access_denied", "Users_unknown"})
    EXPECT_EQ(keys["Messages"].count(key), 1u) << key;
  ExpectTablesHold("Pellamy/translations", "assist_lang_", keys);
}

// The wizard's texts: every key it looks up, in its page's section (a page of the engines looks
// in each of the four), has a text in every shipped table.
TEST(DesktopTranslationKeysTest, TheWizardsTablesTranslateEveryText) {
  SectionKeys keys;
  const std::vector<std::string> enginePages = {"MySQLPage", "PostgreSQLPage", "OraclePage", "SQLServerPage"};
  for (const std::string& page : enginePages) keys[page];
  for (const fs::path& path : SourcesOf("Tolvane")) {
    const std::string source = StripComments(ReadFile(path));
    for (const Call& call : FindCalls(source, "GetTranslatedText")) {
      ASSERT_EQ(call.args.size(), 4u) << path << ":" << call.line;
      const auto key = LiteralValue(call.args[2]);
      ASSERT_TRUE(key) << path << ":" << call.line << ": the key " << Trim(call.args[2]) << " is no text";
      if (const auto section = LiteralValue(call.args[1])) {
        keys[*section].insert(*key);
      } else {
        ASSERT_EQ(Trim(call.args[1]), "spec_.section") << path << ":" << call.line;
        for (const std::string& page : enginePages) keys[page].insert(*key);
      }
    }
  }
  EXPECT_EQ(keys["PostgreSQLPage"].count("Connection_fails"), 1u);
  ExpectTablesHold("Tolvane/translations", "setup_", keys);
}
