// Moving the document's position between elements and reading names, texts and attributes.
#include "xml/XmlDocument.h"

#include <algorithm>

namespace {

bool IsWordStop(char16_t c) {
  switch (c) {
    case u' ': case u'\t': case u'\n': case u'\r': case u'<': case u'>':
    case u'=': case u'\\': case u'/': case u'?': case u'!':
      return true;
    default:
      return false;
  }
}

bool IsBareStop(char16_t c, bool value) {
  if (IsXmlWhitespace(c) || c == u'>') return true;
  return !value && (c == u'=' || c == u'/' || c == u'?');
}

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

bool IsSpaceForNumber(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The units as a signed long in base 10 or 16 (leading whitespace, a sign and, in base 16, a
// 0x prefix accepted; conversion stops at the first unit that is no digit).
long ReadNumber(std::u16string_view s, int base) {
  size_t i = 0;
  while (i < s.size() && IsSpaceForNumber(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (base == 16 && i + 2 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
      DigitValue(s[i + 2]) < 16)
    i += 2;
  long value = 0;
  for (; i < s.size() && DigitValue(s[i]) < base; ++i) value = value * base + DigitValue(s[i]);
  return negative ? -value : value;
}

void AppendCodePoint(std::u16string& out, long value) {
  if (value > 0 && value <= 0xFFFF) {
    out += static_cast<char16_t>(value);
  } else if (value > 0xFFFF && value <= 0x10FFFF) {
    value -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (value >> 10));
    out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  } else {
    out += u'\uFFFD';  // no character has that number
  }
}

}  // namespace

void CXmlDocument::UpdateTextLimit() {
  const size_t nul = m_text.find(u'\0');
  const size_t n = nul == std::u16string::npos ? m_text.size() : nul;
  m_textLimit = static_cast<int>(std::min<size_t>(n, 0x7FFFFFF0));
}

ScanCursor CXmlDocument::Cursor() const {
  ScanCursor cursor;
  cursor.text = std::u16string_view(m_text.data(), static_cast<size_t>(m_textLimit));
  cursor.length = m_textLimit;
  cursor.flags = m_flags;
  return cursor;
}

int CXmlDocument::ContentStart(int e) const {
  const ElementEntry& el = Entry(e);
  return el.start + el.startTagLength;
}

int CXmlDocument::ContentEnd(int e) const {
  const ElementEntry& el = Entry(e);
  return el.start + el.length - el.endTagLength;
}

void CXmlDocument::ResetPosition() { ClearPositions(); }

int CXmlDocument::FindMatchingElement(int parent, int after, std::u16string_view name) const {
  if (m_capacity == 0) return 0;
  int e;
  if (after && IsElement(after))
    e = Entry(after).nextSibling;
  else if (parent == 0 || IsElement(parent))
    e = Entry(parent).firstChild;
  else
    return 0;
  ScanCursor cursor = Cursor();
  for (; IsElement(e); e = Entry(e).nextSibling) {
    if (name.empty()) return e;
    cursor.position = Entry(e).start + 1;
    if (ScanWord(cursor) && NameMatches(cursor, name)) return e;
  }
  return 0;
}

bool CXmlDocument::FindNextElement(std::u16string_view name) {
  if (m_capacity == 0) return false;
  const int found = FindMatchingElement(m_parent, m_current, name);
  if (!found) return false;
  m_current = found;
  m_parent = Entry(found).parent;
  m_child = 0;
  m_nodeKind = NodeElement;
  m_nodeOffset = m_nodeLength = 0;
  return true;
}

bool CXmlDocument::FindNextChild(std::u16string_view name) {
  if (m_capacity == 0) return false;
  if (m_current == 0 && Entry(m_parent).firstChild) {
    m_current = Entry(m_parent).firstChild;
    m_child = 0;
    m_nodeKind = NodeElement;
    m_nodeOffset = m_nodeLength = 0;
  }
  const int found = FindMatchingElement(m_current, m_child, name);
  if (!found) return false;
  m_child = found;
  m_current = Entry(found).parent;
  m_parent = Entry(m_current).parent;
  m_nodeKind = m_current ? NodeElement : 0;
  m_nodeOffset = m_nodeLength = 0;
  return true;
}

bool CXmlDocument::EnterElement() {
  if (m_nodeKind != NodeElement || !IsElement(m_current)) return false;
  m_parent = m_current;
  m_current = m_child;
  m_child = 0;
  m_nodeKind = m_current ? NodeElement : 0;
  m_nodeOffset = m_nodeLength = 0;
  return true;
}

bool CXmlDocument::LeaveElement() {
  if (!IsElement(m_parent)) return false;
  m_child = m_current;
  m_current = m_parent;
  m_parent = Entry(m_current).parent;
  m_nodeKind = NodeElement;
  m_nodeOffset = m_nodeLength = 0;
  return true;
}

bool CXmlDocument::ScanWord(ScanCursor& cursor) {
  int i = cursor.position;
  while (IsXmlWhitespace(cursor.At(i))) ++i;
  if (cursor.At(i) == u'\0') {
    cursor.position = i;
    return false;
  }
  const int first = i;
  if (IsWordStop(cursor.At(i))) {
    ++i;
  } else {
    while (cursor.At(i) != u'\0' && !IsWordStop(cursor.At(i))) ++i;
  }
  cursor.nameFirst = first;
  cursor.nameLast = i - 1;
  cursor.position = i;
  return true;
}

std::u16string CXmlDocument::NameAt(int position) const {
  if (!IsElement(position)) return {};
  ScanCursor cursor = Cursor();
  cursor.position = Entry(position).start + 1;
  if (!ScanWord(cursor)) return {};
  return std::u16string(cursor.text.substr(static_cast<size_t>(cursor.nameFirst),
                                           static_cast<size_t>(cursor.nameLast - cursor.nameFirst + 1)));
}

std::u16string CXmlDocument::GetName() const {
  if (m_nodeKind == NodeElement) return NameAt(m_current);
  auto word = [this](int skip) {
    ScanCursor cursor = Cursor();
    cursor.position = m_nodeOffset + 2;
    std::u16string result;
    for (int i = 0; i < skip; ++i) {
      if (!ScanWord(cursor)) return result;
    }
    if (cursor.position > m_nodeOffset + m_nodeLength) return result;
    result.assign(cursor.text.substr(static_cast<size_t>(cursor.nameFirst),
                                     static_cast<size_t>(cursor.nameLast - cursor.nameFirst + 1)));
    return result;
  };
  switch (m_nodeKind) {
    case NodeText:
    case NodeWhitespace:
      return u"#text";
    case NodeCData:
      return u"#cdata-section";
    case NodeComment:
      return u"#comment";
    case NodeProcessingInstruction:
    case NodeLoneEndTag:
      return word(1);
    case NodeDeclaration:
      return word(2);
    default:
      return {};
  }
}

std::u16string CXmlDocument::GetChildName() const { return NameAt(m_child); }

// The text of a non-element node, clipped to the text.
std::u16string CXmlDocument::NodeTextAt(int kind, int offset, int length) const {
  const int limit = TextLimit();
  auto span = [&](int from, int count) -> std::u16string_view {
    from = std::clamp(from, 0, limit);
    count = std::clamp(count, 0, limit - from);
    return std::u16string_view(m_text).substr(static_cast<size_t>(from), static_cast<size_t>(count));
  };
  switch (kind) {
    case NodeComment:
      return std::u16string(span(offset + 4, length - 7));
    case NodeProcessingInstruction:
      return std::u16string(span(offset + 2, length - 4));
    case NodeCData:
      return std::u16string(span(offset + 9, length - 12));
    case NodeText:
      return DecodeText(span(offset, length));
    case NodeLoneEndTag:
      return std::u16string(span(offset + 2, length - 3));
    default:
      return std::u16string(span(offset, length));
  }
}

std::u16string CXmlDocument::TextAt(int position) const {
  if (m_capacity == 0) return {};
  if (position == m_current && m_nodeLength != 0)
    return NodeTextAt(m_nodeKind, m_nodeOffset, m_nodeLength);
  if (position != 0 && !IsElement(position)) return {};
  const ElementEntry& el = Entry(position);
  if (el.firstChild) return {};
  if (el.startTagLength == el.length) return {};

  const int limit = TextLimit();
  const int from = std::clamp(ContentStart(position), 0, limit);
  const int to = std::clamp(ContentEnd(position), from, limit);
  const std::u16string_view content =
      std::u16string_view(m_text).substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  if (content.find(u'<') == std::u16string_view::npos) return DecodeText(content);

  std::u16string result;
  ScanCursor cursor = Cursor();
  cursor.position = from;
  ScannedNode node;
  while (cursor.position < to) {
    const int kind = ScanNode(cursor, node);
    if (kind == NodeEndOfText) break;
    const int end = std::min(node.start + node.length, to);
    if (kind == NodeText) {
      result += DecodeText(content.substr(static_cast<size_t>(node.start - from),
                                          static_cast<size_t>(end - node.start)));
    } else if (kind == NodeCData) {
      const int inner = node.start + 9;
      const int innerEnd = std::min(node.start + node.length - 3, to);
      if (innerEnd > inner)
        result.append(content.substr(static_cast<size_t>(inner - from), static_cast<size_t>(innerEnd - inner)));
    }
  }
  return result;
}

std::u16string CXmlDocument::GetText() const { return TextAt(m_current); }

std::u16string CXmlDocument::GetChildText() const {
  if (!m_child) return {};
  return TextAt(m_child);
}

bool CXmlDocument::FindAttribute(ScanCursor& cursor, std::u16string_view name, bool byIndex,
                                 int index) {
  bool expectValue = false;
  bool matched = false;
  int matchedFirst = 0, matchedLast = -1;
  bool ownName = true;
  int attributes = 0;
  for (;;) {
    int i = cursor.position;
    while (IsXmlWhitespace(cursor.At(i))) ++i;
    cursor.position = i;
    const char16_t c = cursor.At(i);
    if (c == u'\0') break;

    // Read one token into [first, last].
    int first, last;
    bool quoted = false;
    if (c == u'"' || c == u'\'') {
      quoted = true;
      first = i + 1;
      int j = first;
      while (cursor.At(j) != u'\0' && cursor.At(j) != c) ++j;
      last = j - 1;
      cursor.position = cursor.At(j) == c ? j + 1 : j;
      cursor.flags |= kCursorQuotedToken;
    } else {
      first = i;
      int j = i;
      if (IsBareStop(c, expectValue)) {
        ++j;
      } else {
        while (cursor.At(j) != u'\0' && !IsBareStop(cursor.At(j), expectValue)) ++j;
      }
      last = j - 1;
      cursor.position = j;
      cursor.flags &= ~kCursorQuotedToken;
    }

    if (expectValue) {
      expectValue = false;
      if (matched) {
        cursor.nameFirst = first;
        cursor.nameLast = last;
        return true;
      }
      continue;
    }
    if (quoted) continue;  // a stray value
    if (c == u'=') {
      expectValue = true;
      continue;
    }
    if (c == u'>' || c == u'?' || c == u'/') {
      cursor.position = i;
      break;
    }
    if (ownName) {
      ownName = false;
      continue;
    }
    if (matched) {  // the matched attribute had no value: it reads as its own name
      cursor.nameFirst = matchedFirst;
      cursor.nameLast = matchedLast;
      return true;
    }
    cursor.nameFirst = first;
    cursor.nameLast = last;
    if (byIndex) {
      if (attributes == index) return true;
    } else if (NameMatches(cursor, name)) {
      matched = true;
      matchedFirst = first;
      matchedLast = last;
    }
    ++attributes;
  }
  if (matched) {
    cursor.nameFirst = matchedFirst;
    cursor.nameLast = matchedLast;
    cursor.flags &= ~kCursorQuotedToken;
    return true;
  }
  return false;
}

std::u16string CXmlDocument::AttributeAt(int position, std::u16string_view name) const {
  if (name.empty() || m_capacity == 0) return {};
  ScanCursor cursor = Cursor();
  if (m_nodeKind == NodeElement && IsElement(position)) {
    cursor.position = Entry(position).start + 1;
  } else if (position == m_current && m_nodeKind == NodeProcessingInstruction && m_nodeLength) {
    cursor.position = m_nodeOffset + 2;
  } else {
    return {};
  }
  if (!FindAttribute(cursor, name)) return {};
  const int first = std::clamp(cursor.nameFirst, 0, cursor.length);
  const int last = std::clamp(cursor.nameLast, first - 1, cursor.length - 1);
  return DecodeText(cursor.text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
}

std::u16string CXmlDocument::GetAttribute(std::u16string_view name) const {
  return AttributeAt(m_current, name);
}

std::u16string CXmlDocument::DecodeText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Copy the run up to the next "&" in one piece.
    size_t amp = text.find(u'&', i);
    if (amp == std::u16string_view::npos) amp = n;
    out.append(text.substr(i, amp - i));
    i = amp;
    if (i >= n) break;

    if (i + 1 < n && text[i + 1] == u'#') {
      const bool hex = i + 2 < n && text[i + 2] == u'x';
      const size_t digits = i + (hex ? 3 : 2);
      // The ";" must come within the next eight units: at most seven between.
      size_t semi = digits;
      while (semi < n && semi < digits + 8 && text[semi] != u';') ++semi;
      if (semi < n && semi < digits + 8) {
        const long value = ReadNumber(text.substr(digits, semi - digits), hex ? 16 : 10);
        if (value != 0) {
          AppendCodePoint(out, value);
          i = semi + 1;
          continue;
        }
      }
      out += u'&';
      ++i;
      continue;
    }

    static constexpr struct {
      std::u16string_view name;
      char16_t unit;
    } kEntities[] = {{u"lt;", u'<'}, {u"amp;", u'&'}, {u"gt;", u'>'}, {u"apos;", u'\''}, {u"quot;", u'"'}};
    bool replaced = false;
    for (const auto& entity : kEntities) {
      if (text.substr(i + 1, entity.name.size()) == entity.name) {
        out += entity.unit;
        i += 1 + entity.name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += u'&';
      ++i;
    }
  }
  return out;
}
