#include "dataaccess/ADOConnectionString.h"

#include <cstdint>

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string LowerText(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = Lower(c);
  return out;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view TrimView(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool KeyIs(std::u16string_view key, std::u16string_view name) { return LowerText(key) == LowerText(name); }

// One attribute as it stands in the text, for rewriting it in place.
struct Span {
  size_t keyBegin, keyEnd;      // the keyword, blanks excluded
  size_t valueBegin, valueEnd;  // the value as written (braces included)
  size_t end;                   // just past the value (at the ";" or the end)
};

std::vector<Span> Scan(std::u16string_view s) {
  std::vector<Span> spans;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (IsBlank(s[i]) || s[i] == u';')) ++i;
    if (i >= s.size()) break;
    Span sp{};
    sp.keyBegin = i;
    while (i < s.size() && s[i] != u'=' && s[i] != u';') ++i;
    sp.keyEnd = i;
    while (sp.keyEnd > sp.keyBegin && IsBlank(s[sp.keyEnd - 1])) --sp.keyEnd;
    if (i >= s.size() || s[i] == u';') {
      sp.valueBegin = sp.valueEnd = sp.end = i;
      spans.push_back(sp);
      continue;
    }
    ++i;  // '='
    while (i < s.size() && IsBlank(s[i])) ++i;
    sp.valueBegin = i;
    if (i < s.size() && s[i] == u'{') {
      ++i;
      for (;;) {
        if (i >= s.size()) break;  // unclosed: the rest is the value
        if (s[i] == u'}') {
          if (i + 1 < s.size() && s[i + 1] == u'}') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      sp.valueEnd = i;
      while (i < s.size() && s[i] != u';') ++i;  // anything after the brace is ignored
    } else {
      while (i < s.size() && s[i] != u';') ++i;
      sp.valueEnd = i;
      while (sp.valueEnd > sp.valueBegin && IsBlank(s[sp.valueEnd - 1])) --sp.valueEnd;
    }
    sp.end = i;
    spans.push_back(sp);
  }
  return spans;
}

std::u16string Unbrace(std::u16string_view v) {
  if (v.empty() || v.front() != u'{') return std::u16string(v);
  v.remove_prefix(1);
  if (!v.empty() && v.back() == u'}') v.remove_suffix(1);
  std::u16string out;
  for (size_t i = 0; i < v.size(); ++i) {
    out.push_back(v[i]);
    if (v[i] == u'}' && i + 1 < v.size() && v[i + 1] == u'}') ++i;
  }
  return out;
}

std::u16string Brace(std::u16string_view v) {
  std::u16string out = u"{";
  for (char16_t c : v) {
    out.push_back(c);
    if (c == u'}') out.push_back(u'}');
  }
  out.push_back(u'}');
  return out;
}

void Append(std::u16string& s, std::u16string_view attribute) {
  std::u16string_view t = TrimView(s);
  s.resize(static_cast<size_t>(t.data() - s.data()) + t.size());
  if (!s.empty() && s.back() != u';') s.push_back(u';');
  s.append(attribute);
}

}  // namespace

std::vector<ADOConnectionAttribute> ADOParseConnectionString(std::u16string_view text) {
  std::vector<ADOConnectionAttribute> out;
  for (const Span& sp : Scan(text)) {
    out.push_back({std::u16string(text.substr(sp.keyBegin, sp.keyEnd - sp.keyBegin)),
                   Unbrace(text.substr(sp.valueBegin, sp.valueEnd - sp.valueBegin))});
  }
  return out;
}

bool ADOIsSecretKey(std::u16string_view key) {
  std::u16string k = LowerText(TrimView(key));
  return k.find(u"pwd") != std::u16string::npos || k.find(u"password") != std::u16string::npos;
}

std::u16string ADOHidePassword(std::u16string_view text) {
  std::u16string out;
  size_t last = 0;
  for (const Span& sp : Scan(text)) {
    if (!ADOIsSecretKey(text.substr(sp.keyBegin, sp.keyEnd - sp.keyBegin))) continue;
    out.append(text.substr(last, sp.valueBegin - last));
    out.append(u"***");
    last = sp.end;
  }
  out.append(text.substr(last));
  return out;
}

std::vector<std::u16string> ADOSecretValues(std::u16string_view text) {
  std::vector<std::u16string> out;
  for (const auto& a : ADOParseConnectionString(text))
    if (ADOIsSecretKey(a.key) && !a.value.empty()) out.push_back(a.value);
  return out;
}

std::u16string ADOOdbcConnectionString(std::u16string_view text, std::u16string_view user,
                                       std::u16string_view password) {
  std::u16string s(TrimView(text));
  std::vector<Span> spans = Scan(s);
  if (!spans.empty()) {
    const Span& first = spans.front();
    std::u16string key = s.substr(first.keyBegin, first.keyEnd - first.keyBegin);
    std::u16string value = LowerText(Unbrace(s.substr(first.valueBegin, first.valueEnd - first.valueBegin)));
    if (KeyIs(key, u"provider") && (value == u"msdasql" || value.rfind(u"msdasql.", 0) == 0)) {
      size_t cut = first.end < s.size() ? first.end + 1 : first.end;
      s.erase(0, cut);
    }
  }

  // Drops the attributes whose keyword is one of the names.
  auto drop = [&s](std::initializer_list<std::u16string_view> names) {
    std::vector<Span> all = Scan(s);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      std::u16string_view key(s.data() + it->keyBegin, it->keyEnd - it->keyBegin);
      bool match = false;
      for (auto n : names) match = match || KeyIs(key, n);
      if (!match) continue;
      size_t end = it->end < s.size() ? it->end + 1 : it->end;
      s.erase(it->keyBegin, end - it->keyBegin);
    }
  };
  if (!user.empty()) {
    drop({u"uid", u"user"});
    Append(s, u"UID=" + Brace(user));
  }
  if (!password.empty()) {
    drop({u"pwd", u"password"});
    Append(s, u"PWD=" + Brace(password));
  }

  // Records affected: MariaDB and MySQL count changed rows unless told to count matched ones.
  std::u16string driver;
  std::u16string option;
  bool haveOption = false;
  bool havePrepare = false;
  bool haveProtocol = false;
  for (const auto& a : ADOParseConnectionString(s)) {
    if (KeyIs(a.key, u"driver")) driver = LowerText(a.value);
    if (KeyIs(a.key, u"option") || KeyIs(a.key, u"options")) {
      haveOption = true;
      option = a.value;
    }
    if (KeyIs(a.key, u"useserversideprepare")) havePrepare = true;
    if (KeyIs(a.key, u"protocol")) haveProtocol = true;
  }
  // psqlODBC: a statement with parameters goes out with its values in place, one message each
  // (prepared on the server, psqlODBC 13 loses memory describing the columns of a statement
  // run directly); and no savepoint of the driver's own goes before each statement of a
  // transaction: a failed statement fails its transaction, which the data layer rolls back, or
  // undoes to a savepoint of its own.
  if (driver.find(u"postgres") != std::u16string::npos || driver.find(u"psqlodbc") != std::u16string::npos) {
    if (!havePrepare) Append(s, u"UseServerSidePrepare=0");
    if (!haveProtocol) Append(s, u"Protocol=7.4-0");
  }
  if (driver.find(u"maria") != std::u16string::npos || driver.find(u"mysql") != std::u16string::npos ||
      driver.find(u"maodbc") != std::u16string::npos || driver.find(u"myodbc") != std::u16string::npos) {
    if (!haveOption) {
      Append(s, u"OPTION=2");
    } else {
      uint64_t flags = 0;
      bool numeric = !option.empty();
      for (char16_t c : option) {
        if (c < u'0' || c > u'9') numeric = false;
        else flags = flags * 10 + static_cast<uint64_t>(c - u'0');
      }
      if (numeric && (flags & 2) == 0) {
        drop({u"option", u"options"});
        std::string digits = std::to_string(flags | 2);
        Append(s, u"OPTION=" + std::u16string(digits.begin(), digits.end()));
      }
    }
  }
  return s;
}
