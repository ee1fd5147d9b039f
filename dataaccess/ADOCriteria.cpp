#include "dataaccess/ADOCriteria.h"

#include <cmath>

#include "platform/text/CharsetConvert.h"

namespace {

const std::u16string_view kSource = u"ADODB.Recordset";

[[noreturn]] void Bad(std::u16string_view why) {
  throw CADOComError(ADOErrInvalidArgument,
                     u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another: " +
                         std::u16string(why),
                     std::u16string(kSource));
}

char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  return c;
}

int CompareText(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// '*' and '%' stand for any run of characters, '_' and '?' for one.
bool Like(std::u16string_view text, std::u16string_view pattern) {
  size_t t = 0, p = 0, starP = std::u16string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'*' || pattern[p] == u'%')) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == u'?' || Fold(pattern[p]) == Fold(text[t]))) {
      ++p;
      ++t;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == u'*' || pattern[p] == u'%')) ++p;
  return p == pattern.size();
}

bool IsNumeric(CADOVariant::Type t) {
  switch (t) {
    case CADOVariant::I1:
    case CADOVariant::I2:
    case CADOVariant::I4:
    case CADOVariant::I8:
    case CADOVariant::Int:
    case CADOVariant::UI1:
    case CADOVariant::UI2:
    case CADOVariant::UI4:
    case CADOVariant::UI8:
    case CADOVariant::UInt:
    case CADOVariant::R4:
    case CADOVariant::R8:
    case CADOVariant::Currency:
    case CADOVariant::Decimal:
    case CADOVariant::Bool: return true;
    default: return false;
  }
}

double NumberOf(const CADOVariant& v) {
  double d = 0;
  if (v.GetType() == CADOVariant::UI8) return static_cast<double>(v.GetUnsigned());
  ADOVariantToDouble(v, d);
  return d;
}

enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Like, NotLike };

class Comparison : public CADOCriteria {
 public:
  Comparison(size_t column, Op op, CADOVariant value) : m_column(column), m_op(op), m_value(std::move(value)) {}
  bool Matches(const CADORow& row) const override {
    if (m_column >= row.size()) return false;
    const CADOVariant& v = row[m_column];
    if (m_value.IsNull()) {
      if (m_op == Op::Eq) return v.IsEmptyOrNull();
      if (m_op == Op::Ne) return !v.IsEmptyOrNull();
      return false;
    }
    if (v.IsEmptyOrNull()) return false;
    if (m_op == Op::Like || m_op == Op::NotLike) {
      CADOVariant t;
      if (v.ChangeType(CADOVariant::Text, t) != 0) return false;
      bool like = Like(t.GetText(), m_value.GetText());
      return m_op == Op::Like ? like : !like;
    }
    int c = ADOCompareValues(v, m_value);
    switch (m_op) {
      case Op::Eq: return c == 0;
      case Op::Ne: return c != 0;
      case Op::Lt: return c < 0;
      case Op::Le: return c <= 0;
      case Op::Gt: return c > 0;
      case Op::Ge: return c >= 0;
      default: return false;
    }
  }

 private:
  size_t m_column;
  Op m_op;
  CADOVariant m_value;
};

class Junction : public CADOCriteria {
 public:
  Junction(bool isAnd, std::unique_ptr<CADOCriteria> a, std::unique_ptr<CADOCriteria> b)
      : m_and(isAnd), m_a(std::move(a)), m_b(std::move(b)) {}
  bool Matches(const CADORow& row) const override {
    return m_and ? (m_a->Matches(row) && m_b->Matches(row)) : (m_a->Matches(row) || m_b->Matches(row));
  }

 private:
  bool m_and;
  std::unique_ptr<CADOCriteria> m_a, m_b;
};

class Parser {
 public:
  Parser(std::u16string_view text, const std::vector<CADOColumnInfo>& columns) : m_s(text), m_columns(columns) {}

  std::unique_ptr<CADOCriteria> Expression() {
    auto left = Term();
    while (Keyword(u"or")) left = std::make_unique<Junction>(false, std::move(left), Term());
    return left;
  }
  std::unique_ptr<CADOCriteria> Term() {
    auto left = Factor();
    while (Keyword(u"and")) left = std::make_unique<Junction>(true, std::move(left), Factor());
    return left;
  }
  std::unique_ptr<CADOCriteria> Factor() {
    Blanks();
    if (Peek() == u'(') {
      ++m_pos;
      auto inner = Expression();
      Blanks();
      if (Peek() != u')') Bad(u"unbalanced parentheses");
      ++m_pos;
      return inner;
    }
    return Clause();
  }
  std::unique_ptr<CADOCriteria> Clause() {
    size_t column = Column();
    Op op = Operator();
    CADOVariant value = Value();
    if ((op == Op::Like || op == Op::NotLike) && value.GetType() != CADOVariant::Text) Bad(u"LIKE needs a text");
    return std::make_unique<Comparison>(column, op, std::move(value));
  }

  bool AtEnd() {
    Blanks();
    return m_pos >= m_s.size();
  }

  size_t Column() {
    Blanks();
    std::u16string name;
    if (Peek() == u'[' || Peek() == u'`' || Peek() == u'"') {
      char16_t close = Peek() == u'[' ? u']' : Peek();
      ++m_pos;
      while (m_pos < m_s.size() && m_s[m_pos] != close) name.push_back(m_s[m_pos++]);
      if (m_pos >= m_s.size()) Bad(u"unclosed column name");
      ++m_pos;
    } else {
      while (m_pos < m_s.size() && !IsSpace(m_s[m_pos]) && std::u16string_view(u"=<>!(),").find(m_s[m_pos]) == std::u16string_view::npos)
        name.push_back(m_s[m_pos++]);
    }
    if (name.empty()) Bad(u"a column name is missing");
    size_t index = ADOFindColumn(m_columns, name);
    if (index == static_cast<size_t>(-1))
      throw CADOComError(ADOErrItemNotFound,
                         u"Item cannot be found in the collection corresponding to the requested name or ordinal: " + name,
                         std::u16string(kSource));
    return index;
  }

  bool Keyword(std::u16string_view word) {
    Blanks();
    if (m_pos + word.size() > m_s.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (Fold(m_s[m_pos + i]) != word[i]) return false;
    size_t after = m_pos + word.size();
    if (after < m_s.size() && !IsSpace(m_s[after]) && m_s[after] != u'(' && m_s[after] != u'\'') return false;
    m_pos = after;
    return true;
  }

 private:
  static bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
  char16_t Peek() const { return m_pos < m_s.size() ? m_s[m_pos] : u'\0'; }
  void Blanks() {
    while (m_pos < m_s.size() && IsSpace(m_s[m_pos])) ++m_pos;
  }

  Op Operator() {
    Blanks();
    auto take = [this](std::u16string_view t) {
      if (m_s.substr(m_pos, t.size()) == t) {
        m_pos += t.size();
        return true;
      }
      return false;
    };
    if (take(u"<>") || take(u"!=")) return Op::Ne;
    if (take(u"<=")) return Op::Le;
    if (take(u">=")) return Op::Ge;
    if (take(u"=")) return Op::Eq;
    if (take(u"<")) return Op::Lt;
    if (take(u">")) return Op::Gt;
    if (Keyword(u"like")) return Op::Like;
    if (Keyword(u"not")) {
      if (Keyword(u"like")) return Op::NotLike;
    }
    Bad(u"an operator is missing");
  }

  CADOVariant Value() {
    Blanks();
    char16_t c = Peek();
    if (c == u'\'' || c == u'#') {
      const char16_t close = c;
      ++m_pos;
      std::u16string text;
      for (;;) {
        if (m_pos >= m_s.size()) Bad(u"unclosed value");
        if (m_s[m_pos] == close) {
          if (close == u'\'' && m_pos + 1 < m_s.size() && m_s[m_pos + 1] == u'\'') {
            text.push_back(u'\'');
            m_pos += 2;
            continue;
          }
          ++m_pos;
          break;
        }
        text.push_back(m_s[m_pos++]);
      }
      CADOVariant v = CADOVariant::FromText(std::move(text));
      if (close == u'#') {
        CADOVariant d;
        if (v.ChangeType(CADOVariant::Date, d) != 0) Bad(u"not a date");
        return d;
      }
      return v;
    }
    std::u16string word;
    while (m_pos < m_s.size() && !IsSpace(m_s[m_pos]) && m_s[m_pos] != u')') word.push_back(m_s[m_pos++]);
    if (word.empty()) Bad(u"a value is missing");
    if (CompareText(word, u"null") == 0) return CADOVariant::MakeNull();
    if (CompareText(word, u"true") == 0) return CADOVariant::FromBool(true);
    if (CompareText(word, u"false") == 0) return CADOVariant::FromBool(false);
    CADOVariant number;
    if (CADOVariant::FromText(word).ChangeType(CADOVariant::Decimal, number) != 0 &&
        CADOVariant::FromText(word).ChangeType(CADOVariant::R8, number) != 0)
      Bad(u"not a number");
    return number;
  }

  std::u16string_view m_s;
  const std::vector<CADOColumnInfo>& m_columns;
  size_t m_pos = 0;
};

}  // namespace

size_t ADOFindColumn(const std::vector<CADOColumnInfo>& columns, std::u16string_view name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (CompareText(columns[i].name, name) == 0) return i;
  return static_cast<size_t>(-1);
}

int ADOCompareValues(const CADOVariant& a, const CADOVariant& b) {
  const bool an = a.IsEmptyOrNull(), bn = b.IsEmptyOrNull();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  const auto ta = a.GetType(), tb = b.GetType();
  if (IsNumeric(ta) && IsNumeric(tb)) {
    double x = NumberOf(a), y = NumberOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ta == CADOVariant::Date || tb == CADOVariant::Date) {
    CADOVariant da, db;
    if (a.ChangeType(CADOVariant::Date, da) == 0 && b.ChangeType(CADOVariant::Date, db) == 0) {
      double x = da.GetDouble(), y = db.GetDouble();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
  }
  if (IsNumeric(ta) != IsNumeric(tb)) {
    // A number against a text: as numbers when the text is one.
    CADOVariant x, y;
    if (a.ChangeType(CADOVariant::R8, x) == 0 && b.ChangeType(CADOVariant::R8, y) == 0)
      return x.GetDouble() < y.GetDouble() ? -1 : (x.GetDouble() > y.GetDouble() ? 1 : 0);
  }
  if (ta == CADOVariant::Bytes && tb == CADOVariant::Bytes)
    return a.GetBytes() < b.GetBytes() ? -1 : (a.GetBytes() == b.GetBytes() ? 0 : 1);
  CADOVariant x, y;
  if (a.ChangeType(CADOVariant::Text, x) != 0 || b.ChangeType(CADOVariant::Text, y) != 0) return 0;
  return CompareText(x.GetText(), y.GetText());
}

std::unique_ptr<CADOCriteria> CADOCriteria::Parse(std::u16string_view text, const std::vector<CADOColumnInfo>& columns,
                                                  bool allowCompound) {
  Parser parser(text, columns);
  std::unique_ptr<CADOCriteria> c = allowCompound ? parser.Expression() : parser.Clause();
  if (!parser.AtEnd()) Bad(allowCompound ? u"unexpected text after the criteria" : u"only one comparison is allowed");
  return c;
}

std::vector<CADOSortKey> ADOParseSort(std::u16string_view text, const std::vector<CADOColumnInfo>& columns) {
  std::vector<CADOSortKey> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(u',', start);
    std::u16string_view part = text.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start);
    start = comma == std::u16string_view::npos ? text.size() + 1 : comma + 1;
    while (!part.empty() && (part.front() == u' ' || part.front() == u'\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == u' ' || part.back() == u'\t')) part.remove_suffix(1);
    if (part.empty()) {
      if (comma == std::u16string_view::npos && keys.empty()) break;
      Bad(u"an empty sort key");
    }
    bool descending = false;
    auto endsWith = [&part](std::u16string_view word) {
      if (part.size() <= word.size()) return false;
      std::u16string_view tail = part.substr(part.size() - word.size());
      if (CompareText(tail, word) != 0) return false;
      char16_t before = part[part.size() - word.size() - 1];
      return before == u' ' || before == u'\t' || before == u']';
    };
    if (endsWith(u"desc")) {
      descending = true;
      part.remove_suffix(4);
    } else if (endsWith(u"asc")) {
      part.remove_suffix(3);
    }
    while (!part.empty() && (part.back() == u' ' || part.back() == u'\t')) part.remove_suffix(1);
    if (part.size() >= 2 && part.front() == u'[' && part.back() == u']') part = part.substr(1, part.size() - 2);
    size_t index = ADOFindColumn(columns, part);
    if (index == static_cast<size_t>(-1))
      throw CADOComError(ADOErrItemNotFound,
                         u"Item cannot be found in the collection corresponding to the requested name or ordinal: " +
                             std::u16string(part),
                         std::u16string(kSource));
    keys.push_back({index, descending});
  }
  return keys;
}
