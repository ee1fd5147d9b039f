// Editing the document in place with the element table kept in step, the walk over all node
// kinds, saved positions, and UTF-8 files.
#include "xml/XmlDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"

namespace {

std::u16string RuntimeMessage(int error) {
  std::u16string text = AnsiToWide(std::strerror(error), -1);
  const size_t cut = text.find_first_of(u"\r\n");
  if (cut != std::u16string::npos) text.resize(cut);
  return text;
}

bool IsReferenceStart(char16_t c) {
  return c == u'#' || c == u':' || (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z') ||
         c >= 0x80;
}

bool IsReferenceUnit(char16_t c) {
  return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == u':' || (c >= u'A' && c <= u'Z') ||
         c == u'_' || (c >= u'a' && c <= u'z') || c >= 0x80;
}

// Lenient UTF-8: a malformed sequence gives "?" and decoding resumes at the byte that broke it;
// a decoded NUL, or a sequence cut off by the end, ends the text.
std::u16string DecodeUtf8File(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    uint32_t cp;
    int extra;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
    } else if (!(lead & 0x40)) {  // a continuation byte cannot lead
      out += u'?';
      ++i;
      continue;
    } else if (!(lead & 0x20)) {
      cp = lead & 0x1F;
      extra = 1;
    } else if (!(lead & 0x10)) {
      cp = lead & 0x0F;
      extra = 2;
    } else if (!(lead & 0x08)) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      out += u'?';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool broken = false;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n) return out;  // cut off by the end of the file
      const auto c = static_cast<unsigned char>(bytes[j]);
      if ((c & 0xC0) != 0x80) {
        broken = true;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (broken) {
      out += u'?';
      i = j;
      continue;
    }
    i = j;
    if (cp == 0) break;
    if (cp > 0x10FFFF) {
      out += u'?';
    } else if (cp > 0xFFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace

std::u16string CXmlDocument::IntText(int value) { return Format(u"%d", value); }

// ---- Escaping --------------------------------------------------------------------------------

std::u16string CXmlDocument::EscapeText(std::u16string_view text, int flags) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 10 + 7);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'&':
        if ((flags & kXmlKeepReferences) && i + 1 < n && IsReferenceStart(text[i + 1])) {
          size_t j = i + 2;
          while (j < n && IsReferenceUnit(text[j])) ++j;
          if (j < n && text[j] == u';') {
            out.append(text.substr(i, j - i + 1));
            i = j;
            break;
          }
        }
        out += u"&amp;";
        break;
      case u'\'':
        if (flags & kXmlEscapeQuotes)
          out += u"&apos;";
        else
          out += c;
        break;
      case u'"':
        if (flags & kXmlEscapeQuotes)
          out += u"&quot;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::u16string CXmlDocument::WrapCData(std::u16string_view text) {
  std::u16string out = u"<![CDATA[";
  size_t i = 0;
  for (;;) {
    const size_t hit = text.find(u"]]>", i);
    if (hit == std::u16string_view::npos) break;
    out.append(text.substr(i, hit - i));
    out += u"]]]]><![CDATA[>";
    i = hit + 3;
  }
  out.append(text.substr(i));
  out += u"]]>";
  return out;
}

// ---- Table upkeep ---------------------------------------------------------------------------

int CXmlDocument::SkipWhitespaceToMarkup(int offset) const {
  const int limit = TextLimit();
  int i = offset;
  while (i < limit && IsXmlWhitespace(m_text[static_cast<size_t>(i)])) ++i;
  return (i >= limit || m_text[static_cast<size_t>(i)] == u'<') ? i : offset;
}

void CXmlDocument::ReplaceRange(int offset, int removeLength, std::u16string_view insert, int entryLimit) {
  const int size = static_cast<int>(m_text.size());
  offset = std::clamp(offset, 0, size);
  removeLength = std::clamp(removeLength, 0, size - offset);
  const size_t needed = m_text.size() - static_cast<size_t>(removeLength) + insert.size();
  if (needed > m_text.capacity()) m_text.reserve(needed + needed / 2 + 128);
  m_text.replace(static_cast<size_t>(offset), static_cast<size_t>(removeLength), insert);
  UpdateTextLimit();

  const int diff = static_cast<int>(insert.size()) - removeLength;
  const int oldEnd = offset + removeLength;
  Entry(0).length += diff;
  entryLimit = std::min(entryLimit, m_count);
  for (int i = 1; i < entryLimit; ++i) {
    ElementEntry& el = Entry(i);
    if (el.flags & kElementReleased) continue;
    if (el.start >= oldEnd)
      el.start += diff;
    else if (el.start < offset && el.start + el.length > oldEnd)
      el.length += diff;
  }
  if (m_nodeLength != 0 && m_nodeOffset >= oldEnd) m_nodeOffset += diff;
}

void CXmlDocument::LinkChild(int parent, int after, int e) {
  ElementEntry& el = Entry(e);
  el.parent = parent;
  el.flags &= ~kElementFirstChild;
  ElementEntry& p = Entry(parent);
  if (after == 0) {
    const int old = p.firstChild;
    p.firstChild = e;
    el.flags |= kElementFirstChild;
    if (old) {
      el.nextSibling = old;
      el.previousSibling = Entry(old).previousSibling;
      Entry(old).previousSibling = e;
      Entry(old).flags &= ~kElementFirstChild;
    } else {
      el.nextSibling = 0;
      el.previousSibling = e;
    }
    return;
  }
  ElementEntry& a = Entry(after);
  el.nextSibling = a.nextSibling;
  el.previousSibling = after;
  a.nextSibling = e;
  if (el.nextSibling)
    Entry(el.nextSibling).previousSibling = e;
  else
    Entry(p.firstChild).previousSibling = e;  // e is the new last child
}

void CXmlDocument::Unlink(int e) {
  ElementEntry& el = Entry(e);
  ElementEntry& p = Entry(el.parent);
  if (p.firstChild == e) {
    const int next = el.nextSibling;
    p.firstChild = next;
    if (next) {
      Entry(next).flags |= kElementFirstChild;
      Entry(next).previousSibling = el.previousSibling;
    }
  } else {
    Entry(el.previousSibling).nextSibling = el.nextSibling;
    if (el.nextSibling)
      Entry(el.nextSibling).previousSibling = el.previousSibling;
    else
      Entry(p.firstChild).previousSibling = el.previousSibling;
  }
  el.nextSibling = 0;
  el.previousSibling = e;
  el.flags &= ~kElementFirstChild;
}

void CXmlDocument::ReleaseSubtree(int e) {
  std::vector<int> all{e};
  for (size_t k = 0; k < all.size(); ++k)
    for (int c = Entry(all[k]).firstChild; IsElement(c); c = Entry(c).nextSibling) all.push_back(c);
  for (int i : all) {
    ElementEntry& el = Entry(i);
    el.flags |= kElementReleased;
    el.firstChild = 0;
    el.nextSibling = m_freeHead;
    m_freeHead = i;
  }
}

void CXmlDocument::ReleaseChildren(int e) {
  std::vector<int> children;
  for (int c = Entry(e).firstChild; IsElement(c); c = Entry(c).nextSibling) children.push_back(c);
  for (int c : children) ReleaseSubtree(c);
  Entry(e).firstChild = 0;
}

void CXmlDocument::DropReleasedSavedPositions() {
  for (auto& bucket : m_saved)
    std::erase_if(bucket, [this](const SavedPosition& s) { return s.position != 0 && !IsElement(s.position); });
}

// Where new markup goes, and the rewrite of a parent written without end tag. Returns the
// offset at which markup begins.
int CXmlDocument::PlaceMarkup(int parent, int ref, bool afterNode, std::u16string_view markup, int flags,
                              int entryLimit) {
  const bool lineBreak = !(flags & kXmlNoLineBreak);
  const bool before = flags & kXmlInsertBefore;
  const int limit = TextLimit();

  if (parent != 0 && Entry(parent).endTagLength == 0) {
    // <p/> or <p> becomes <p>, the markup, </p>.
    const ElementEntry p = Entry(parent);
    const int tagFrom = std::clamp(p.start, 0, limit);
    const int tagTo = std::clamp(p.start + p.startTagLength, tagFrom, limit);
    std::u16string open = m_text.substr(static_cast<size_t>(tagFrom), static_cast<size_t>(tagTo - tagFrom));
    if (!(p.flags & kElementNoEndTag) && open.size() >= 2 && open.ends_with(u"/>")) {
      open.resize(open.size() - 2);
      while (!open.empty() && IsXmlWhitespace(open.back())) open.pop_back();
      // A stray "/" left at the end would close the tag again.
      if (open.back() == u'/') open += u' ';
      open += u'>';
    }
    // The end tag repeats the name as the parser reads it, so that it closes the element.
    size_t nameEnd = 1;
    while (nameEnd < open.size() && !IsXmlWhitespace(open[nameEnd]) && open[nameEnd] != u'/' && open[nameEnd] != u'>')
      ++nameEnd;
    const std::u16string name = open.substr(1, nameEnd - 1);
    std::u16string rebuilt = open;
    if (lineBreak) rebuilt += u"\r\n";
    const int markupAt = tagFrom + static_cast<int>(rebuilt.size());
    rebuilt += markup;
    if (lineBreak) rebuilt += u"\r\n";
    rebuilt += u"</" + name + u">";
    ReplaceRange(tagFrom, tagTo - tagFrom, rebuilt, entryLimit);
    ElementEntry& q = Entry(parent);
    q.startTagLength = static_cast<int32_t>(open.size());
    q.endTagLength = static_cast<int32_t>(name.size() + 3);
    q.length = static_cast<int32_t>(rebuilt.size());
    q.flags &= ~kElementNoEndTag;
    return markupAt;
  }

  int at, remove = 0;
  if (flags & kXmlReplaceContent) {
    at = ContentStart(parent);
    remove = ContentEnd(parent) - at;
  } else if (afterNode) {
    at = before ? m_nodeOffset : m_nodeOffset + m_nodeLength;
  } else if (ref) {
    at = before ? Entry(ref).start : Entry(ref).start + Entry(ref).length;
  } else {
    at = before ? ContentStart(parent) : ContentEnd(parent);
  }
  at = std::clamp(at, 0, static_cast<int>(m_text.size()));
  if (!(flags & (kXmlNoLineBreak | kXmlReplaceContent))) at = SkipWhitespaceToMarkup(at);

  std::u16string full;
  int markupAt = at;
  const ElementEntry& p = Entry(parent);
  if (lineBreak && parent != 0 && p.length == p.startTagLength + p.endTagLength) {
    full = u"\r\n";
    markupAt += 2;
  }
  full += markup;
  if (lineBreak) full += u"\r\n";
  ReplaceRange(at, remove, full, entryLimit);
  return markupAt;
}

int CXmlDocument::LinkPoint(int parent, int ref, bool before) const {
  if (!ref) {
    const int first = Entry(parent).firstChild;
    return before || !first ? 0 : Entry(first).previousSibling;
  }
  if (!before) return ref;
  return (Entry(ref).flags & kElementFirstChild) ? 0 : Entry(ref).previousSibling;
}

CXmlDocument::Fragment CXmlDocument::ParseFragment(std::u16string_view text) {
  Fragment f;
  f.temp = NewEntry();
  Entry(f.temp).length = static_cast<int32_t>(std::min<size_t>(text.size(), 0x7FFFFFF0));
  ScanCursor cursor(text, m_flags);
  f.firstNew = ParseElement(f.temp, cursor);
  const ElementEntry& t = Entry(f.temp);
  f.illFormed = t.flags & kElementIllFormed;
  f.fault = t.flags & kElementFault;
  for (int c = t.firstChild; c; c = Entry(c).nextSibling) ++f.topCount;
  return f;
}

// Moves the fragment's elements by shift and hangs its top-level elements under parent after
// the sibling after (0: as first children); the temporary entry is released.
void CXmlDocument::AdoptFragment(const Fragment& f, int shift, int parent, int after) {
  for (int i = f.temp + 1; i < m_count; ++i) Entry(i).start += shift;
  int c = Entry(f.temp).firstChild;
  while (c) {
    const int next = Entry(c).nextSibling;
    LinkChild(parent, after, c);
    after = c;
    c = next;
  }
  ElementEntry& t = Entry(f.temp);
  t.firstChild = 0;
  t.flags = kElementReleased;
  t.nextSibling = m_freeHead;
  m_freeHead = f.temp;
}

bool CXmlDocument::NodeMarkup(int kind, std::u16string_view text, int flags, std::u16string& markup) const {
  switch (kind) {
    case NodeElement:
      if (text.empty()) return false;
      markup = u"<" + std::u16string(text) + u"/>";
      return true;
    case NodeText:
    case NodeWhitespace:
      markup = EscapeText(text, flags);
      return true;
    case NodeCData:
      if (text.find(u"]]>") != std::u16string_view::npos) return false;
      markup = u"<![CDATA[" + std::u16string(text) + u"]]>";
      return true;
    case NodeProcessingInstruction:
      markup = u"<?" + std::u16string(text) + u"?>";
      return true;
    case NodeComment:
      markup = u"<!--" + std::u16string(text) + u"-->";
      return true;
    case NodeDeclaration:
      markup = std::u16string(text);
      return true;
    default:
      return false;
  }
}

// ---- Adding -------------------------------------------------------------------------------

bool CXmlDocument::AddElement(std::u16string_view name, std::u16string_view text, int flags) {
  flags &= ~kXmlReplaceContent;
  const bool asChild = flags & kXmlAsChild;
  if (name.empty()) return false;
  if (asChild && !IsElement(m_current)) return false;
  if ((flags & kXmlNoEndTag) && !text.empty()) return false;
  const int parent = asChild ? m_current : m_parent;
  const int ref = asChild ? m_child : m_current;
  if (parent != 0 && !IsElement(parent)) return false;
  if (ref != 0 && !IsElement(ref)) return false;

  std::u16string markup = u"<" + std::u16string(name);
  int startTag, endTag = 0, marks = 0;
  if (!text.empty()) {
    markup += u'>';
    startTag = static_cast<int>(markup.size());
    markup += (flags & kXmlCData) ? WrapCData(text) : EscapeText(text, flags);
    markup += u"</" + std::u16string(name) + u">";
    endTag = static_cast<int>(name.size()) + 3;
  } else {
    if (flags & kXmlNoEndTag) {
      markup += u">";
      marks = kElementNoEndTag;
    } else {
      markup += (flags & kXmlSpaceBeforeSlash) ? u" />" : u"/>";
    }
    startTag = static_cast<int>(markup.size());
  }

  const int after = LinkPoint(parent, ref, flags & kXmlInsertBefore);

  const int at = PlaceMarkup(parent, ref, false, markup, flags, m_count);
  const int e = NewEntry();
  ElementEntry& el = Entry(e);
  el.start = at;
  el.length = static_cast<int32_t>(markup.size());
  el.startTagLength = startTag;
  el.endTagLength = endTag;
  el.flags = marks;
  LinkChild(parent, after, e);

  if (asChild) {
    m_child = e;
  } else {
    m_current = e;
    m_child = 0;
  }
  m_nodeKind = NodeElement;
  m_nodeOffset = m_nodeLength = 0;
  return true;
}

bool CXmlDocument::AddNode(int kind, std::u16string_view text, int flags) {
  flags &= ~(kXmlReplaceContent | kXmlAsChild);
  std::u16string markup;
  if (!NodeMarkup(kind, text, flags, markup) || markup.empty()) return false;
  if (kind == NodeElement || kind == NodeText || kind == NodeWhitespace || kind == NodeCData)
    flags |= kXmlNoLineBreak;
  const int parent = m_parent;
  if (parent != 0 && !IsElement(parent)) return false;
  const bool afterNode = m_nodeLength != 0 && m_nodeKind != NodeElement;
  const int current = IsElement(m_current) ? m_current : 0;

  // The element that the new node follows in the table: after a non-element node, the last
  // element passed.
  const int after = afterNode ? current : LinkPoint(parent, current, flags & kXmlInsertBefore);

  const int at = PlaceMarkup(parent, afterNode ? 0 : current, afterNode, markup, flags, m_count);
  if (kind == NodeElement) {
    const int e = NewEntry();
    ElementEntry& el = Entry(e);
    el.start = at;
    el.length = el.startTagLength = static_cast<int32_t>(markup.size());
    el.endTagLength = 0;
    el.flags = 0;
    LinkChild(parent, after, e);
    m_current = e;
    m_child = 0;
    m_nodeKind = NodeElement;
    m_nodeOffset = m_nodeLength = 0;
  } else {
    m_child = 0;
    m_nodeKind = kind;
    m_nodeOffset = at;
    m_nodeLength = static_cast<int>(markup.size());
  }
  return true;
}

bool CXmlDocument::AddSubDocument(std::u16string_view text, int flags) {
  flags &= ~kXmlReplaceContent;
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  const bool asChild = flags & kXmlAsChild;
  if (asChild && !IsElement(m_current)) return false;
  const int parent = asChild ? m_current : m_parent;
  const int ref = asChild ? m_child : m_current;
  if (parent != 0 && !IsElement(parent)) return false;
  if (ref != 0 && !IsElement(ref)) return false;

  const std::u16string errorBefore = m_error;
  const Fragment f = ParseFragment(text);
  if (f.topCount == 0) {
    m_count = f.temp;  // nothing was added
    m_error = errorBefore;
    return false;
  }
  int from = 0, to = static_cast<int>(text.size());
  if (f.illFormed) {
    flags |= kXmlNoLineBreak;
  } else {
    const int firstTop = Entry(f.temp).firstChild;
    const int lastTop = Entry(firstTop).previousSibling;
    from = Entry(firstTop).start;
    to = Entry(lastTop).start + Entry(lastTop).length;
  }

  const int after = LinkPoint(parent, ref, flags & kXmlInsertBefore);

  const int firstNew = Entry(f.temp).firstChild;
  const int at = PlaceMarkup(parent, ref, false, text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)),
                             flags, f.temp);
  AdoptFragment(f, at - from, parent, after);
  if (f.fault) Entry(parent).flags |= kElementFault;

  if (asChild) {
    m_child = firstNew;
  } else {
    m_current = firstNew;
    m_child = 0;
  }
  m_nodeKind = NodeElement;
  m_nodeOffset = m_nodeLength = 0;
  return !f.illFormed && f.topCount == 1;
}

// ---- Setting ------------------------------------------------------------------------------

bool CXmlDocument::SetElementContent(std::u16string_view text) {
  if (!IsElement(m_current) || m_nodeKind != NodeElement || m_nodeLength != 0) return false;
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  const int e = m_current;
  ReleaseChildren(e);
  DropReleasedSavedPositions();
  const Fragment f = ParseFragment(text);
  const int at = PlaceMarkup(e, 0, false, text, kXmlReplaceContent | kXmlNoLineBreak, f.temp);
  AdoptFragment(f, at, e, 0);
  if (f.fault)
    Entry(e).flags |= kElementFault;
  else
    Entry(e).flags &= ~kElementFault;
  m_child = 0;
  return !f.illFormed;
}

bool CXmlDocument::SetAttribute(int position, std::u16string_view name, std::u16string_view value) {
  if (name.empty()) return false;
  ScanCursor cursor = Cursor();
  int tagEnd;  // offset of the tag's closing ">"
  bool onElement;
  if (m_nodeKind == NodeElement && IsElement(position)) {
    cursor.position = Entry(position).start + 1;
    tagEnd = Entry(position).start + Entry(position).startTagLength - 1;
    onElement = true;
  } else if (position == m_current && m_nodeKind == NodeProcessingInstruction && m_nodeLength) {
    cursor.position = m_nodeOffset + 2;
    tagEnd = m_nodeOffset + m_nodeLength - 1;
    onElement = false;
  } else {
    return false;
  }
  tagEnd = std::min(tagEnd, cursor.length - 1);

  const std::u16string quoted = u"\"" + EscapeText(value, kXmlEscapeQuotes) + u"\"";
  int from, remove;
  std::u16string insert;
  bool added = false;  // a new attribute, not a new value
  if (FindAttribute(cursor, name)) {
    if (cursor.flags & kCursorQuotedToken) {
      from = cursor.nameFirst - 1;
      remove = cursor.nameLast - cursor.nameFirst + 3;
      insert = quoted;
    } else {
      // A bare value follows an "="; a bare attribute ("selected") is its own name and gets a value.
      int k = cursor.nameFirst - 1;
      while (IsXmlWhitespace(cursor.At(k))) --k;
      if (cursor.At(k) == u'=') {
        from = cursor.nameFirst;
        remove = cursor.nameLast - cursor.nameFirst + 1;
        insert = quoted;
      } else {
        from = cursor.nameLast + 1;
        remove = 0;
        insert = u"=" + quoted;
      }
    }
  } else {
    from = cursor.position;
    remove = 0;
    insert = u" " + std::u16string(name) + u"=" + quoted;
    added = true;
  }
  // The attribute scan splits odd names ("<a?b>") and may run past a malformed tag; nothing is
  // written inside an element's name as the parser reads it, nor beyond the tag.
  int nameEnd = onElement ? Entry(position).start + 1 : m_nodeOffset + 2;
  while (onElement && nameEnd < tagEnd) {
    const char16_t c = cursor.At(nameEnd);
    if (IsXmlWhitespace(c) || c == u'/' || c == u'>') break;
    ++nameEnd;
  }
  if (from < nameEnd || from + remove > tagEnd) return false;

  // The tag must still scan as the same tag: "<a b/>" is no empty element, and a value written
  // before its "/" would make it one. Then the attribute goes before the ">", or nowhere.
  const int tagStart = onElement ? Entry(position).start : m_nodeOffset;
  const std::u16string_view tag(m_text.data() + tagStart, static_cast<size_t>(tagEnd - tagStart + 1));
  auto scansAlike = [&](int at, int cut, const std::u16string& with) {
    std::u16string edited(tag);
    edited.replace(static_cast<size_t>(at - tagStart), static_cast<size_t>(cut), with);
    ScanCursor before(tag, m_flags), after(edited, m_flags);
    ScannedNode old, now;
    ScanNode(before, old);
    ScanNode(after, now);
    return now.kind == old.kind && now.length == static_cast<int>(edited.size()) &&
           (now.flags & kNodeEmptyElement) == (old.flags & kNodeEmptyElement);
  };
  if (!scansAlike(from, remove, insert)) {
    if (!added || cursor.At(from) != u'/' || !scansAlike(tagEnd, 0, insert)) return false;
    from = tagEnd;
  }

  ReplaceRange(from, remove, insert, m_count);
  const int diff = static_cast<int>(insert.size()) - remove;
  if (onElement)
    Entry(position).startTagLength += diff;
  else
    m_nodeLength += diff;
  return true;
}

bool CXmlDocument::SetText(int position, std::u16string_view text, int flags) {
  if (position == m_current && m_nodeLength != 0 && m_nodeKind != NodeElement) {
    std::u16string markup;
    if (!NodeMarkup(m_nodeKind, text, flags, markup)) return false;
    ReplaceRange(m_nodeOffset, m_nodeLength, markup, m_count);
    m_nodeLength = static_cast<int>(markup.size());
    if (m_nodeLength == 0) m_nodeKind = m_current ? NodeElement : 0;
    return true;
  }
  if (!IsElement(position) || Entry(position).firstChild) return false;
  const std::u16string markup = (flags & kXmlCData) ? WrapCData(text) : EscapeText(text, flags);
  PlaceMarkup(position, 0, false, markup, kXmlReplaceContent | kXmlNoLineBreak, m_count);
  Entry(position).flags &= ~kElementFault;
  return true;
}

// ---- Removing ------------------------------------------------------------------------------

bool CXmlDocument::RemoveElement() {
  if (!IsElement(m_current)) return false;
  const int e = m_current;
  const ElementEntry el = Entry(e);
  const int previous = (el.flags & kElementFirstChild) ? 0 : el.previousSibling;
  const int end = SkipWhitespaceToMarkup(el.start + el.length);
  Unlink(e);
  ReleaseSubtree(e);
  DropReleasedSavedPositions();
  ReplaceRange(el.start, end - el.start, u"", m_count);
  m_current = previous;
  m_child = 0;
  m_nodeKind = previous ? NodeElement : 0;
  m_nodeOffset = m_nodeLength = 0;
  return true;
}

bool CXmlDocument::RemoveChildElement() {
  if (!IsElement(m_child)) return false;
  const int e = m_child;
  const ElementEntry el = Entry(e);
  const int previous = (el.flags & kElementFirstChild) ? 0 : el.previousSibling;
  const int end = SkipWhitespaceToMarkup(el.start + el.length);
  Unlink(e);
  ReleaseSubtree(e);
  DropReleasedSavedPositions();
  ReplaceRange(el.start, end - el.start, u"", m_count);
  m_child = previous;
  return true;
}

// Makes current the last node of the parent's content that begins before offset (nothing
// when there is none).
void CXmlDocument::MoveToNodeBefore(int parent, int offset) {
  m_parent = parent;
  m_current = m_child = 0;
  m_nodeKind = m_nodeOffset = m_nodeLength = 0;
  int found[4] = {0, 0, 0, 0};  // current element, kind, offset, length
  for (;;) {
    const int kind = FindNode(0);
    if (kind == 0) break;
    const int start = kind == NodeElement ? Entry(m_current).start : m_nodeOffset;
    if (start >= offset) break;
    found[0] = m_current;
    found[1] = kind;
    found[2] = m_nodeOffset;
    found[3] = m_nodeLength;
  }
  m_current = found[0];
  m_child = 0;
  m_nodeKind = found[1];
  m_nodeOffset = found[2];
  m_nodeLength = found[3];
}

bool CXmlDocument::HasLoneEndTag(int parent) {
  const int saved[6] = {m_parent, m_current, m_child, m_nodeKind, m_nodeOffset, m_nodeLength};
  m_parent = parent;
  m_current = m_child = 0;
  m_nodeKind = m_nodeOffset = m_nodeLength = 0;
  const bool found = FindNode(NodeLoneEndTag) != 0;
  m_parent = saved[0];
  m_current = saved[1];
  m_child = saved[2];
  m_nodeKind = saved[3];
  m_nodeOffset = saved[4];
  m_nodeLength = saved[5];
  return found;
}

bool CXmlDocument::RemoveNode() {
  const int parent = m_parent;
  int offset;
  bool loneEndTag = false;
  if (m_nodeLength != 0 && m_nodeKind != NodeElement) {
    offset = m_nodeOffset;
    loneEndTag = m_nodeKind == NodeLoneEndTag;
    ReplaceRange(m_nodeOffset, m_nodeLength, u"", m_count);
    m_nodeLength = 0;
  } else if (IsElement(m_current)) {
    offset = Entry(m_current).start;
    RemoveElement();
  } else {
    return false;
  }
  MoveToNodeBefore(parent, offset);
  if (loneEndTag && !HasLoneEndTag(parent)) Entry(parent).flags &= ~kElementFault;
  return true;
}

// ---- Node walk and further reads ------------------------------------------------------------

int CXmlDocument::FindNode(int mask) {
  if (m_capacity == 0) return 0;
  const int parent = m_parent;
  if (parent != 0 && !IsElement(parent)) return 0;
  const int limit = TextLimit();
  const bool onNode = m_nodeLength != 0 && m_nodeKind != NodeElement;
  const int current = IsElement(m_current) ? m_current : 0;
  int from;
  if (onNode)
    from = m_nodeOffset + m_nodeLength;
  else if (current)
    from = Entry(current).start + Entry(current).length;
  else
    from = parent ? ContentStart(parent) : 0;
  const int end = parent ? std::min(ContentEnd(parent), limit) : limit;

  int lastElement = current;
  int nextElement = current ? Entry(current).nextSibling : Entry(parent).firstChild;
  ScanCursor cursor = Cursor();
  cursor.position = from;
  ScannedNode node;
  while (cursor.position < end) {
    int kind = ScanNode(cursor, node);
    if (kind == NodeEndOfText) break;
    // In a damaged document edited since its parse, markup may scan across an element of the
    // table; the node then stops at that element, so that no node edit cuts into one.
    if (IsElement(nextElement)) {
      const int next = Entry(nextElement).start;
      if (node.start < next && node.start + node.length > next) {
        node.length = next - node.start;
        cursor.position = next;
      }
    }
    if (kind == NodeElement) {
      int e = nextElement;
      while (IsElement(e) && Entry(e).start < node.start) e = Entry(e).nextSibling;
      if (!IsElement(e) || Entry(e).start != node.start) continue;  // not in the table
      lastElement = e;
      nextElement = Entry(e).nextSibling;
      cursor.position = std::max(cursor.position, Entry(e).start + Entry(e).length);
      if (mask == 0 || (mask & NodeElement)) {
        m_current = e;
        m_child = 0;
        m_nodeKind = NodeElement;
        m_nodeOffset = m_nodeLength = 0;
        return NodeElement;
      }
      continue;
    }
    if (kind == NodeEndTag)
      kind = NodeLoneEndTag;
    else if (kind == NodeFaulty)
      kind = NodeFaultyMarkup;
    if (mask == 0 || (mask & kind)) {
      m_current = lastElement;
      m_child = 0;
      m_nodeKind = kind;
      m_nodeOffset = node.start;
      m_nodeLength = std::min(node.length, end - node.start);
      return kind;
    }
  }
  return 0;
}

std::u16string CXmlDocument::GetAttributeName(int index) const {
  if (m_capacity == 0 || index < 0) return {};
  ScanCursor cursor = Cursor();
  if (m_nodeKind == NodeElement && IsElement(m_current))
    cursor.position = Entry(m_current).start + 1;
  else if (m_nodeKind == NodeProcessingInstruction && m_nodeLength)
    cursor.position = m_nodeOffset + 2;
  else
    return {};
  if (!FindAttribute(cursor, {}, true, index)) return {};
  return std::u16string(cursor.text.substr(static_cast<size_t>(cursor.nameFirst),
                                           static_cast<size_t>(cursor.nameLast - cursor.nameFirst + 1)));
}

std::u16string CXmlDocument::GetElementPath(int position) const {
  if (!IsElement(position)) return {};
  std::vector<std::u16string> levels;
  for (int e = position, guard = 0; IsElement(e) && guard < m_count; e = Entry(e).parent, ++guard) {
    const std::u16string name = NameAt(e);
    int n = 1;
    for (int s = Entry(Entry(e).parent).firstChild; IsElement(s) && s != e; s = Entry(s).nextSibling)
      if (NameAt(s) == name) ++n;
    levels.push_back(n > 1 ? Format(u"/%s[%d]", name, n) : u"/" + name);
  }
  std::u16string path;
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) path += *it;
  return path;
}

std::u16string CXmlDocument::GetContentMarkup(int position) const {
  if (!IsElement(position)) return {};
  const int limit = TextLimit();
  const int from = std::clamp(ContentStart(position), 0, limit);
  const int to = std::clamp(ContentEnd(position), from, limit);
  return m_text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

std::u16string CXmlDocument::GetElementMarkup(int position) const {
  if (!IsElement(position)) return {};
  const int limit = TextLimit();
  const ElementEntry& el = Entry(position);
  const int from = std::clamp(el.start, 0, limit);
  const int to = std::clamp(SkipWhitespaceToMarkup(el.start + el.length), from, limit);
  return m_text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

std::u16string CXmlDocument::GetDeclaredEncoding(std::u16string_view text) {
  const size_t lt = text.find(u'<');
  if (lt == std::u16string_view::npos || lt + 1 >= text.size() || text[lt + 1] != u'?') return {};
  const size_t end = text.find(u"?>", lt + 2);
  ScanCursor cursor(text.substr(0, end == std::u16string_view::npos ? text.size() : end), 0);
  cursor.position = static_cast<int>(lt) + 2;
  if (!FindAttribute(cursor, u"encoding")) return {};
  return DecodeText(cursor.text.substr(static_cast<size_t>(cursor.nameFirst),
                                       static_cast<size_t>(std::max(0, cursor.nameLast - cursor.nameFirst + 1))));
}

// ---- Saved positions -----------------------------------------------------------------------

namespace {

size_t BucketOf(std::u16string_view name) {
  uint32_t sum = 0;
  for (char16_t c : name) sum += c;
  return sum % 7;
}

}  // namespace

bool CXmlDocument::SavePosition(std::u16string_view name) {
  if (name.empty()) return false;
  SavedPosition record{std::u16string(name), m_parent, 0};
  if (IsElement(m_child))
    record = {std::u16string(name), m_child, kSavedChild};
  else if (IsElement(m_current))
    record = {std::u16string(name), m_current, kSavedCurrent};
  auto& bucket = m_saved[BucketOf(name)];
  for (auto& s : bucket) {
    if (s.name == name) {
      s = std::move(record);
      return true;
    }
  }
  bucket.push_back(std::move(record));
  return true;
}

bool CXmlDocument::RestorePosition(std::u16string_view name) {
  if (name.empty()) return false;
  for (const auto& s : m_saved[BucketOf(name)]) {
    if (s.name != name) continue;
    if (s.position != 0 && !IsElement(s.position)) return false;
    if (s.flags == kSavedChild) {
      m_child = s.position;
      m_current = Entry(s.position).parent;
      m_parent = Entry(m_current).parent;
    } else if (s.flags == kSavedCurrent) {
      m_current = s.position;
      m_parent = Entry(s.position).parent;
      m_child = 0;
    } else {
      m_parent = s.position;
      m_current = m_child = 0;
    }
    m_nodeKind = m_current ? NodeElement : 0;
    m_nodeOffset = m_nodeLength = 0;
    return true;
  }
  return false;
}

// ---- Files ---------------------------------------------------------------------------------

bool CXmlDocument::LoadFile(const std::u16string& path) {
  const std::string name = WideToUtf8NoThrow(path);
  FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) {
    m_error = RuntimeMessage(errno);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(file);
  const int error = errno;
  std::fclose(file);
  if (failed) {
    m_error = RuntimeMessage(error);
    return false;
  }
  m_text = DecodeUtf8File(bytes);
  m_error = Format(u"%s%d bytes to %d wide chars", u"", bytes.size(), m_text.size());
  return ParseDocument();
}

bool CXmlDocument::SaveFile(const std::u16string& path) {
  const std::string name = WideToUtf8NoThrow(path);
  FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) {
    m_error = RuntimeMessage(errno);
    return false;
  }
  const int units = TextLimit();
  const std::string bytes = WideCharsToUtf8(m_text.data(), units);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!closed && written) error = errno;
  if (!written || !closed) {
    m_error = RuntimeMessage(error);
    return false;
  }
  m_error = Format(u"%d wide chars to %s%d bytes", units, u"", bytes.size());
  return true;
}
