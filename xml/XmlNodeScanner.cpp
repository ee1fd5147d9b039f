#include "xml/XmlNodeScanner.h"

#include "common/Format.h"

namespace {

// Offsets are 32-bit; longer texts are read only as far as that reaches.
constexpr size_t kMaxUnits = 0x7FFFFFF0;

bool IsNameStart(char16_t c) {
  return c == u':' || (c >= u'A' && c <= u'Z') || c == u'_' || c >= u'a';
}

bool EndsName(char16_t c) {
  return c == u'\0' || IsXmlWhitespace(c) || c == u'/' || c == u'>';
}

int NameEnd(const ScanCursor& c, int from) {
  int i = from;
  while (!EndsName(c.At(i))) ++i;
  return i;
}

// Quote and value tracking of a start tag: a quote opens a value only after an equals sign.
struct TagQuotes {
  char16_t quote = 0;     // open quote of a value, 0 when none
  bool armed = false;     // an equals sign was seen, the value has not begun
  bool unquoted = false;  // inside an unquoted value

  // Feeds the unit at offset i; true when it is a ">" that ends the tag.
  bool Feed(const ScanCursor& c, int i) {
    char16_t ch = c.At(i);
    if (quote) {
      if (ch == quote) quote = 0;
      return false;
    }
    if (unquoted) {
      if (ch == u'>') return true;
      if (IsXmlWhitespace(ch)) unquoted = false;
      return false;
    }
    if (ch == u'>') return true;
    if (ch == u'=') {
      if (c.At(i - 1) != u'=') armed = true;
      return false;
    }
    if (IsXmlWhitespace(ch)) return false;
    if (armed) {
      armed = false;
      if (ch == u'"' || ch == u'\'')
        quote = ch;
      else
        unquoted = true;
    }
    return false;
  }
};

// End (one past the ">") of a node closed by "?>", "-->" or "]]>", searching from offset
// from; -1 when the text ends first. A ">" at an offset not above the terminator's length is
// not examined, so the units looked back at always lie inside the text.
int TerminatorEnd(const ScanCursor& c, int from, std::u16string_view term) {
  const int n = static_cast<int>(term.size());
  for (int i = from;; ++i) {
    char16_t ch = c.At(i);
    if (ch == u'\0') return -1;
    if (ch != u'>' || i <= n) continue;
    if (c.At(i - 1) == term[n - 2] && (n < 3 || c.At(i - 2) == term[0])) return i + 1;
  }
}

// End of a declaration: the first ">" outside quoted parts.
int DeclarationEnd(const ScanCursor& c, int from) {
  bool inApos = false, inQuot = false;
  for (int i = from;; ++i) {
    char16_t ch = c.At(i);
    if (ch == u'\0') return -1;
    if (ch == u'"' && !inApos)
      inQuot = !inQuot;
    else if (ch == u'\'' && !inQuot)
      inApos = !inApos;
    else if (ch == u'>' && !inApos && !inQuot)
      return i + 1;
  }
}

// Where faulty markup stops: after the next ">" (included) or before the next "<".
struct FaultyStop {
  int end = -1;          // -1: the text ended
  bool atLess = false;   // stopped before a "<"
};

FaultyStop FaultyEnd(const ScanCursor& c, int from) {
  TagQuotes q;
  for (int i = from;; ++i) {
    char16_t ch = c.At(i);
    if (ch == u'\0') return {};
    if (ch == u'<' && !q.quote) return {i, true};
    if (q.Feed(c, i)) return {i + 1, false};
  }
}

std::u16string Incorrect(const char16_t* word, int offset) {
  return Format(u"Incorrect %s at offset %d", word, offset);
}

// Nested markup inside a DOCTYPE, beginning with the "<" at offset j.
struct NestedResult {
  int end = -1;             // one past its last unit; -1: the text ended inside it
  const char16_t* fault = nullptr;  // the word of a faulty nested markup
  bool faultAtLess = false;  // the faulty markup stopped before a "<"
};

NestedResult ScanNested(const ScanCursor& c, int j) {
  NestedResult r;
  int faultFrom = -1;
  char16_t a = c.At(j + 1);
  if (a == u'!') {
    char16_t b = c.At(j + 2);
    if (b == u'-') {
      if (c.At(j + 3) == u'-') {
        r.end = TerminatorEnd(c, j + 4, u"-->");
        return r;
      }
      r.fault = u"comment tag";
      faultFrom = j + 3;
    } else if (b == u'E' || b == u'A' || b == u'N' || b == u'D') {
      r.end = DeclarationEnd(c, j + 2);
      return r;
    } else {
      r.fault = u"! tag";
      faultFrom = j + 2;
    }
  } else if (a == u'?') {
    r.end = TerminatorEnd(c, j + 2, u"?>");
    return r;
  } else {
    r.fault = u"tag name character";
    faultFrom = j + 1;
  }
  FaultyStop stop = FaultyEnd(c, faultFrom);
  r.end = stop.end;
  r.faultAtLess = stop.atLess;
  return r;
}

}  // namespace

ScanCursor::ScanCursor(std::u16string_view t, int f) : flags(f) {
  size_t nul = t.find(u'\0');
  if (nul != std::u16string_view::npos) t = t.substr(0, nul);
  if (t.size() > kMaxUnits) t = t.substr(0, kMaxUnits);
  text = t;
  length = static_cast<int>(t.size());
}

int ScanNode(ScanCursor& c, ScannedNode& node) {
  const int start = c.position < 0 ? 0 : c.position;
  node.start = start;
  node.flags = 0;
  node.length = 0;
  node.name.clear();
  const char16_t first = c.At(start);
  if (first == u'\0') {
    node.kind = NodeEndOfText;
    c.position = start;
    return NodeEndOfText;
  }

  int kind = NodeText;
  int end = -1;                     // one past the node's last unit; -1 while unterminated
  const char16_t* unterminated = nullptr;  // what the node is called when the text ends inside it

  if (first != u'<') {
    const char16_t* p = c.text.data();
    const int n = c.length;
    int i = start;
    if (IsXmlWhitespace(first)) {
      while (i < n && IsXmlWhitespace(p[i])) ++i;
      if (i >= n || p[i] == u'<') {
        kind = NodeWhitespace;
        end = i;
      }
    }
    if (end < 0) {
      // Text: up to the next "<", or through a ">" that is not its first non-whitespace unit.
      const int firstSolid = i;
      while (i < n && p[i] != u'<') {
        if (p[i] == u'>' && i != firstSolid) {
          ++i;
          break;
        }
        ++i;
      }
      end = i;
    }
  } else {
    const char16_t next = c.At(start + 1);
    const char16_t* faultWord = nullptr;
    int faultFrom = -1;
    int faultOffset = start;
    if (IsNameStart(next)) {
      kind = NodeElement;
      unterminated = u"Element tag";
      const int nameEnd = NameEnd(c, start + 1);
      node.name.assign(c.text.substr(start + 1, nameEnd - start - 1));
      TagQuotes q;
      for (int i = nameEnd; c.At(i) != u'\0'; ++i) {
        if (!q.Feed(c, i)) continue;
        end = i + 1;
        if (c.At(i - 1) == u'/') {
          const char16_t before = c.At(i - 2);
          if (i - 1 == nameEnd || IsXmlWhitespace(before) || before == u'"' || before == u'\'')
            node.flags |= kNodeEmptyElement;
        }
        break;
      }
    } else if (next == u'/') {
      kind = NodeEndTag;
      unterminated = u"Element end tag";
      const int nameEnd = NameEnd(c, start + 2);
      c.nameFirst = start + 2;
      c.nameLast = nameEnd - 1;
      for (int i = start + 2; c.At(i) != u'\0'; ++i) {
        if (c.At(i) == u'>') {
          end = i + 1;
          break;
        }
      }
    } else if (next == u'?') {
      kind = NodeProcessingInstruction;
      unterminated = u"Processing instruction";
      const int nameEnd = NameEnd(c, start + 2);
      node.name.assign(c.text.substr(start + 2, nameEnd - start - 2));
      end = TerminatorEnd(c, start + 2, u"?>");
    } else if (next == u'!') {
      const char16_t b = c.At(start + 2);
      if (b == u'-') {
        if (c.At(start + 3) == u'-') {
          kind = NodeComment;
          unterminated = u"Comment";
          end = TerminatorEnd(c, start + 4, u"-->");
        } else {
          faultWord = u"comment tag";
          faultFrom = start + 3;
        }
      } else if (b == u'[') {
        if (c.At(start + 3) == u'C') {
          kind = NodeCData;
          unterminated = u"CDATA Section";
          end = TerminatorEnd(c, start + 4, u"]]>");
        } else {
          faultWord = u"tag";
          faultFrom = start + 3;
        }
      } else if (b == u'D') {
        kind = NodeDeclaration;
        unterminated = u"Doctype";
        int lastNestedEnd = -1;  // offset of the last ">" that ended nested markup
        for (int i = start + 3; c.At(i) != u'\0';) {
          const char16_t ch = c.At(i);
          if (ch == u'>') {
            end = i + 1;
            break;
          }
          if (ch != u'<') {
            ++i;
            continue;
          }
          NestedResult r = ScanNested(c, i);
          if (r.end < 0) break;  // the text ends inside the nested markup
          if (r.fault && r.faultAtLess) {
            // The DOCTYPE itself is faulty and ends before that "<".
            faultWord = r.fault;
            faultOffset = lastNestedEnd >= 0 ? lastNestedEnd : start;
            end = r.end;
            break;
          }
          lastNestedEnd = r.end - 1;
          i = r.end;
        }
      } else if (b == u'E' || b == u'A' || b == u'N') {
        kind = NodeDeclaration;
        unterminated = u"Doctype";
        end = DeclarationEnd(c, start + 2);
      } else {
        faultWord = u"! tag";
        faultFrom = start + 2;
      }
    } else {
      faultWord = u"tag name character";
      faultFrom = start + 1;
    }

    if (faultWord) {
      kind = NodeFaulty;
      unterminated = u"tag";
      node.name = Incorrect(faultWord, faultOffset);
      if (faultFrom >= 0) end = FaultyEnd(c, faultFrom).end;
    }
  }

  if (end < 0) {
    node.name = Format(u"%s at offset %d unterminated", unterminated, start);
    kind = NodeFaulty;
    end = c.length;
  }
  node.kind = kind;
  node.length = end - start;
  c.position = end;
  return kind;
}
