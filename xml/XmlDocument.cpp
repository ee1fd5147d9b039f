// The document's text, its element table, the recovering parser and the validity test.
#include "xml/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "common/Format.h"

namespace {

constexpr int kSegmentShift = 16;
constexpr int kSegmentSize = 1 << kSegmentShift;

// An open start tag on the parser's stack.
struct OpenTag {
  int index = 0;  // its table entry
  std::u16string name;
};

char16_t FoldCase(char16_t c) {
  return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

CXmlDocument::CXmlDocument() {
  ParseText(static_cast<const char16_t*>(nullptr));
  m_flags = 0;
}

CXmlDocument::CXmlDocument(int flags) : CXmlDocument() { m_flags = flags; }

CXmlDocument::CXmlDocument(const CXmlDocument& other) { CopyFrom(other); }

CXmlDocument& CXmlDocument::operator=(const CXmlDocument& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

CXmlDocument::~CXmlDocument() = default;

void CXmlDocument::CopyFrom(const CXmlDocument& other) {
  if (this == &other) return;
  m_text = other.m_text;
  m_textLimit = other.m_textLimit;
  m_error = other.m_error;
  m_parent = other.m_parent;
  m_current = other.m_current;
  m_child = other.m_child;
  m_count = other.m_count;
  m_freeHead = other.m_freeHead;
  m_nodeKind = other.m_nodeKind;
  m_nodeOffset = other.m_nodeOffset;
  m_nodeLength = other.m_nodeLength;
  m_flags = other.m_flags;
  m_saved = other.m_saved;

  // The copy holds just the used entries (at least 8), the last segment only as large as needed.
  m_segments.clear();
  m_capacity = std::max(other.m_count, 8);
  for (int base = 0; base < m_capacity; base += kSegmentSize) {
    const int size = std::min(kSegmentSize, m_capacity - base);
    auto segment = std::make_unique_for_overwrite<ElementEntry[]>(static_cast<size_t>(size));
    const int used = std::clamp(other.m_count - base, 0, size);
    if (used > 0)
      std::memcpy(segment.get(), other.m_segments[static_cast<size_t>(base >> kSegmentShift)].get(),
                  sizeof(ElementEntry) * static_cast<size_t>(used));
    m_segments.push_back(std::move(segment));
  }
}

void CXmlDocument::GrowElementTable(int n) {
  if (n == 0) n = m_count + m_count / 2;
  if (m_capacity >= n) return;
  const int last = m_capacity > 0 ? (m_capacity - 1) >> kSegmentShift : 0;
  int target = (n - 1) >> kSegmentShift;
  if (target > last + 1) {  // one growth adds at most one segment
    n = (last + 2) << kSegmentShift;
    target = last + 1;
  }
  if (m_segments.size() <= static_cast<size_t>(target)) m_segments.resize(static_cast<size_t>(target) + 1);
  const int lastUsed = m_capacity - (last << kSegmentShift);  // entries held by segment last
  if (target > last && lastUsed < kSegmentSize) {
    auto full = std::make_unique_for_overwrite<ElementEntry[]>(kSegmentSize);
    if (lastUsed > 0) std::memcpy(full.get(), m_segments[static_cast<size_t>(last)].get(), sizeof(ElementEntry) * static_cast<size_t>(lastUsed));
    m_segments[static_cast<size_t>(last)] = std::move(full);
  }
  const int size = n - (target << kSegmentShift);
  auto segment = std::make_unique_for_overwrite<ElementEntry[]>(static_cast<size_t>(size));
  if (target == last && m_capacity > 0)
    std::memcpy(segment.get(), m_segments[static_cast<size_t>(last)].get(), sizeof(ElementEntry) * static_cast<size_t>(lastUsed));
  m_segments[static_cast<size_t>(target)] = std::move(segment);
  m_capacity = n;
}

int CXmlDocument::NewEntry() {
  if (m_count >= m_capacity) GrowElementTable(0);
  if (m_count >= m_capacity) GrowElementTable(m_count + 1);  // an empty table
  const int e = m_count++;
  Entry(e) = ElementEntry{};
  return e;
}

bool CXmlDocument::IsElement(int i) const {
  return i > 0 && i < m_count && !(Entry(i).flags & kElementReleased);
}

const ElementEntry* CXmlDocument::ElementAt(int index) const {
  if (index < 0 || index >= m_count) return nullptr;
  return &Entry(index);
}

bool CXmlDocument::NameMatches(const ScanCursor& cursor, std::u16string_view wanted) {
  const int length = std::max(0, cursor.nameLast - cursor.nameFirst + 1);
  if (wanted.size() < static_cast<size_t>(length)) return false;
  const bool fold = cursor.flags & kXmlIgnoreCase;
  for (int i = 0; i < length; ++i) {
    char16_t a = cursor.At(cursor.nameFirst + i);
    char16_t b = wanted[static_cast<size_t>(i)];
    if (fold ? FoldCase(a) != FoldCase(b) : a != b) return false;
  }
  if (wanted.size() == static_cast<size_t>(length)) return true;
  const char16_t after = wanted[static_cast<size_t>(length)];
  return after == u' ' || after == u'=' || after == u'/' || after == u'[' || after == u']';
}

bool CXmlDocument::ParseText(const char16_t* text) {
  m_text = text ? std::u16string(text) : std::u16string();
  m_error.clear();
  return ParseDocument();
}

bool CXmlDocument::ParseText(const std::u16string& text) {
  m_text = text;
  m_error.clear();
  return ParseDocument();
}

void CXmlDocument::ClearPositions() {
  m_parent = m_current = m_child = 0;
  m_nodeKind = m_nodeOffset = m_nodeLength = 0;
}

bool CXmlDocument::ParseDocument() {
  const std::u16string before = m_error;
  UpdateTextLimit();
  ClearPositions();
  for (auto& bucket : m_saved) bucket.clear();
  m_count = 1;
  m_freeHead = 0;
  const size_t units = std::min<size_t>(m_text.size(), 0x7FFFFFF0);
  GrowElementTable(static_cast<int>(units / 64 + 8));
  Entry(0) = ElementEntry{};

  if (m_text.empty()) {
    m_error = u"Empty document";
  } else {
    ScanCursor cursor = Cursor();
    const int first = ParseElement(0, cursor);
    Entry(0).length = static_cast<int32_t>(units);
    if (first == 0) {
      m_error = u"No root element";
    } else {
      Entry(0).firstChild = first;
      if (Entry(first).nextSibling) m_error = u"Root element has sibling";
    }
  }
  ClearPositions();
  if (!before.empty()) m_error = m_error.empty() ? before : before + u", " + m_error;
  return IsDocumentValid();
}

bool CXmlDocument::IsDocumentValid() const {
  if (m_capacity == 0 || m_count < 1) return false;
  const ElementEntry& doc = Entry(0);
  if (doc.flags & kElementIllFormed) return false;
  if (!IsElement(doc.firstChild)) return false;
  return Entry(doc.firstChild).nextSibling == 0;
}

int CXmlDocument::ParseElement(int parent, ScanCursor& cursor) {
  if (m_capacity == 0 || (parent != 0 && !IsElement(parent))) return 0;
  cursor.position = 0;
  m_error.clear();
  std::vector<OpenTag> stack;
  stack.reserve(6);
  size_t depth = 0;  // open tags; stack slots beyond it keep their storage for reuse
  int innermost = parent;
  int first = 0;
  ScannedNode node;

  // Closes the open elements above stack level keep as not ended. Each one's children move out
  // and follow it under its parent, innermost first; the result is one list under the parent
  // of the outermost: e1, e1's other children, e2, e2's other children, ... (each open element
  // is the last child of the one outside it). It is built in one pass so that a long chain of
  // unclosed elements costs linear time.
  auto closeNotEnded = [&](size_t keep, const ScannedNode* endTag) {
    if (depth <= keep) return;
    Entry(parent).flags |= kElementIllFormed;
    if (m_error.empty()) {
      const OpenTag& open = stack[depth - 1];
      const int start = Entry(open.index).start;
      if (endTag) {
        std::u16string endName(cursor.text.substr(
            static_cast<size_t>(cursor.nameFirst),
            static_cast<size_t>(std::max(0, cursor.nameLast - cursor.nameFirst + 1))));
        m_error = Format(u"End tag '%s' at offset %d does not match start tag '%s' at offset %d", endName,
                         endTag->start + 1, open.name, start);
      } else {
        m_error = Format(u"Element '%s' at offset %d not ended", open.name, start);
      }
    }
    const int outer = stack[keep].index;
    const int up = Entry(outer).parent;
    bool fault = false;
    int tail = outer;
    auto follow = [&](int x) {  // links x after tail under up
      ElementEntry& xe = Entry(x);
      xe.parent = up;
      xe.previousSibling = tail;
      xe.flags &= ~kElementFirstChild;
      Entry(tail).nextSibling = x;
      tail = x;
    };
    for (size_t level = keep; level < depth; ++level) {
      const int e = stack[level].index;
      const int nextOpen = level + 1 < depth ? stack[level + 1].index : 0;
      ElementEntry& el = Entry(e);
      int c = el.firstChild;
      el.firstChild = 0;
      el.endTagLength = 0;
      el.length = el.startTagLength;
      el.flags |= kElementNoEndTag;
      if (el.flags & kElementFault) {
        fault = true;
        el.flags &= ~kElementFault;
      }
      if (e != outer) follow(e);
      while (c && c != nextOpen) {
        const int next = Entry(c).nextSibling;
        follow(c);
        c = next;
      }
    }
    Entry(tail).nextSibling = 0;
    Entry(Entry(up).firstChild).previousSibling = tail;
    if (fault) Entry(up).flags |= kElementFault;
    depth = keep;
    innermost = up;
  };

  for (;;) {
    const int kind = ScanNode(cursor, node);
    if (kind == NodeElement) {
      const int e = NewEntry();
      if (!first) first = e;
      ElementEntry& el = Entry(e);
      el.parent = innermost;
      el.nextSibling = 0;
      el.firstChild = 0;
      el.flags = 0;
      ElementEntry& p = Entry(innermost);
      if (!p.firstChild) {
        p.firstChild = e;
        el.previousSibling = e;
        el.flags |= kElementFirstChild;
      } else {
        ElementEntry& head = Entry(p.firstChild);
        const int lastChild = head.previousSibling;
        Entry(lastChild).nextSibling = e;
        el.previousSibling = lastChild;
        head.previousSibling = e;
      }
      el.start = node.start;
      el.startTagLength = node.length;
      if (node.flags & kNodeEmptyElement) {
        el.endTagLength = 0;
        el.length = el.startTagLength;
      } else {
        if (stack.size() <= depth) stack.emplace_back();
        stack[depth].index = e;
        stack[depth].name.assign(node.name);
        ++depth;
        innermost = e;
      }
    } else if (kind == NodeEndTag) {
      size_t match = depth;
      while (match > 0 && !NameMatches(cursor, stack[match - 1].name)) --match;
      if (match > 0) {
        closeNotEnded(match, &node);
        ElementEntry& el = Entry(stack[match - 1].index);
        el.length = node.start + node.length - el.start;
        el.endTagLength = node.length;
        --depth;
        innermost = el.parent;
      } else {
        Entry(parent).flags |= kElementIllFormed;
        Entry(innermost).flags |= kElementFault;
        if (m_error.empty()) {
          std::u16string endName(cursor.text.substr(
              static_cast<size_t>(cursor.nameFirst),
              static_cast<size_t>(std::max(0, cursor.nameLast - cursor.nameFirst + 1))));
          m_error = Format(u"No start tag for end tag '%s' at offset %d", endName, node.start);
        }
      }
    } else if (kind == NodeFaulty) {
      Entry(parent).flags |= kElementIllFormed;
      Entry(innermost).flags |= kElementFault;
      if (m_error.empty()) m_error = node.name;
    } else if (kind == NodeEndOfText) {
      closeNotEnded(0, nullptr);
      return first;
    }
  }
}
