// CXmlDocument: the XML reader (and writer) of every program.
//
// A document is one UTF-16 text and a table of its elements, built in one pass. Text,
// comments, CDATA sections and declarations are not stored: reads find them again by scanning
// the text between an element's tags. The parser recovers from faults: it keeps the first
// message, marks the document ill-formed and closes elements whose end tag is missing, so a
// damaged document can be read as far as it goes. Nothing here throws (short of memory
// exhaustion) and no read leaves the text.
//
// Reading goes through a cursor of three positions (indexes into the element table, 0 being
// the document itself): the parent whose children are walked, the current element among them,
// and the child of the current element last found by FindNextChild.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlNodeScanner.h"

// One element of the table.
struct ElementEntry {
  int32_t start;            // offset of the element's "<"
  int32_t length;           // through the end tag's ">" (through the start tag's when it has none)
  int32_t startTagLength;   // "<" to ">" inclusive
  int32_t endTagLength;     // 0 when there is no end tag
  int32_t flags;            // the kElement... marks
  int32_t parent;           // 0 for a top-level element
  int32_t firstChild;       // 0 when there is none
  int32_t nextSibling;      // 0 for the last; links the free list in a released entry
  int32_t previousSibling;  // for the first child: the parent's last child (itself when alone)
};

// Marks of an element entry.
constexpr int32_t kElementReleased = 0x20000;     // on the free list
constexpr int32_t kElementFirstChild = 0x80000;   // first child of its parent
constexpr int32_t kElementNoEndTag = 0x100000;    // written without end tag, or closed by recovery
constexpr int32_t kElementFault = 0x200000;       // a fault was met inside this element
constexpr int32_t kElementIllFormed = 0x800000;   // on the parent given to ParseElement

// Flags of the adding and setting operations.
constexpr int kXmlCData = 0x1;             // write the text as a CDATA section
constexpr int kXmlNoLineBreak = 0x2;
constexpr int kXmlSpaceBeforeSlash = 0x4;  // "<name />" for an empty element
constexpr int kXmlKeepReferences = 0x8;    // an "&" that begins a reference is kept
constexpr int kXmlNoEndTag = 0x10;         // "<name>" only; not with a text
constexpr int kXmlEscapeQuotes = 0x100;
constexpr int kXmlReplaceContent = 0x1000;
constexpr int kXmlInsertBefore = 0x2000;
constexpr int kXmlAsChild = 0x4000;        // relative to the child position, under the current element

class CXmlDocument {
 public:
  // An empty document: error text "Empty document", not valid. flags: kXmlIgnoreCase or 0.
  CXmlDocument();
  explicit CXmlDocument(int flags);
  CXmlDocument(const CXmlDocument& other);
  CXmlDocument& operator=(const CXmlDocument& other);
  ~CXmlDocument();

  // Copies text, error text, positions, flags, element table and saved positions.
  void CopyFrom(const CXmlDocument& other);

  // ---- Parsing -------------------------------------------------------------------------
  // Replaces the text (a null pointer is the empty text) and parses it; true when valid.
  bool ParseText(const char16_t* text);
  bool ParseText(const std::u16string& text);
  // Parses the current text again; a message already in the error text is kept in front.
  bool ParseDocument();
  // No fault was met and there is exactly one top-level element.
  bool IsDocumentValid() const;
  // Parses the cursor's text from offset 0 into elements under parent; the index of the first
  // element created, 0 when none.
  int ParseElement(int parent, ScanCursor& cursor);
  // Makes room for n entries (0: half as many again as are in use).
  void GrowElementTable(int n);
  // The name span [first, last] of cursor's text against a wanted name: the span "item"
  // matches "item", "item/x" and "item[2]", but not "items" or "ite".
  static bool NameMatches(const ScanCursor& cursor, std::u16string_view wanted);

  const std::u16string& GetDocumentText() const { return m_text; }
  const std::u16string& GetError() const { return m_error; }
  int GetFlags() const { return m_flags; }

  // ---- Navigation ----------------------------------------------------------------------
  void ResetPosition();
  // Next element after the current one among the parent's children whose name matches (any
  // element for an empty name). Found: it becomes current. Not found: position unchanged.
  bool FindNextElement(std::u16string_view name = {});
  // Next child of the current element after the child position; takes the parent's first
  // child as current first when there is none.
  bool FindNextChild(std::u16string_view name = {});
  // The current element becomes the parent, the child position the current element.
  bool EnterElement();
  // Back out: the parent becomes current, the element left the child position.
  bool LeaveElement();

  int GetParentPosition() const { return m_parent; }
  int GetCurrentPosition() const { return m_current; }
  int GetChildPosition() const { return m_child; }
  int GetNodeKind() const { return m_nodeKind; }

  // ---- Reading -------------------------------------------------------------------------
  std::u16string GetName() const;
  std::u16string NameAt(int position) const;
  std::u16string GetChildName() const;
  // Text content: "" for an element with child elements; references decoded, CDATA kept.
  std::u16string TextAt(int position) const;
  std::u16string GetText() const;
  std::u16string GetChildText() const;
  // Decoded value; read while an element is current (or, at the current position, a processing
  // instruction found by the node walk). "" when absent.
  std::u16string AttributeAt(int position, std::u16string_view name) const;
  std::u16string GetAttribute(std::u16string_view name) const;

  // First element from the next sibling of after (the first child of parent when after is 0)
  // whose name matches; 0 when none.
  int FindMatchingElement(int parent, int after, std::u16string_view name) const;
  // Skips whitespace and puts the next word into the cursor's name span.
  static bool ScanWord(ScanCursor& cursor);
  // Attribute scan from the cursor's position (one past the "<" of an element). By name: the
  // span gets the value. With byIndex: the span gets the name of the attribute index.
  static bool FindAttribute(ScanCursor& cursor, std::u16string_view name, bool byIndex = false,
                            int index = 0);
  // Decodes character references (beyond the BMP into a surrogate pair; a number that is no
  // character into U+FFFD) and the five named entities; any other "&" stays as written.
  static std::u16string DecodeText(std::u16string_view text);

  // ---- Editing -------------------------------------------------------------------------
  // Edits change the text in place and keep the table in step; each returns false when
  // refused, and a refused edit changes nothing. New markup goes after the current element
  // (kXmlAsChild: after the child position, under the current element), followed by CR LF.
  bool AddElement(std::u16string_view name, std::u16string_view text = {}, int flags = 0);
  // The integer forms write the value with "%d". (Templates, so that {} picks the text form.)
  template <std::integral T>
  bool AddElement(std::u16string_view name, T value, int flags = 0) {
    return AddElement(name, std::u16string_view(IntText(static_cast<int>(value))), flags);
  }
  // Adds a node of a kind (NodeElement, NodeText ... NodeDeclaration) after the current node.
  bool AddNode(int kind, std::u16string_view text, int flags = 0);
  // True only when the fragment is exactly one well-formed element.
  bool AddSubDocument(std::u16string_view text, int flags = 0);
  bool SetElementContent(std::u16string_view text);
  bool SetAttribute(int position, std::u16string_view name, std::u16string_view value);
  template <std::integral T>
  bool SetAttribute(int position, std::u16string_view name, T value) {
    return SetAttribute(position, name, std::u16string_view(IntText(static_cast<int>(value))));
  }
  bool SetText(int position, std::u16string_view text, int flags = 0);
  template <std::integral T>
  bool SetText(int position, T value, int flags = 0) {
    return SetText(position, std::u16string_view(IntText(static_cast<int>(value))), flags);
  }
  bool RemoveElement();
  bool RemoveChildElement();
  bool RemoveNode();

  // Moves to the next node within the parent's content of a kind in mask (any with 0);
  // returns its kind, 0 at the parent's end tag or the end of the text.
  int FindNode(int mask = 0);
  std::u16string GetAttributeName(int index) const;
  std::u16string GetElementPath(int position) const;
  std::u16string GetContentMarkup(int position) const;
  std::u16string GetElementMarkup(int position) const;
  static std::u16string GetDeclaredEncoding(std::u16string_view text);
  // Named positions (an empty name is refused); parsing discards them, removal drops those
  // naming removed elements.
  bool SavePosition(std::u16string_view name);
  bool RestorePosition(std::u16string_view name);

  static std::u16string EscapeText(std::u16string_view text, int flags);
  static std::u16string WrapCData(std::u16string_view text);

  // ---- Files (UTF-8, no byte-order mark) ---------------------------------------------------
  bool LoadFile(const std::u16string& path);
  bool SaveFile(const std::u16string& path);

  // ---- The table, for tests and diagnostics ------------------------------------------------
  int GetElementCount() const { return m_count; }
  // Entry i, or null outside the table.
  const ElementEntry* ElementAt(int index) const;

 private:
  static std::u16string IntText(int value);

  struct SavedPosition {
    std::u16string name;
    int position;
    int flags;  // kSavedCurrent, kSavedChild, or 0 for the parent
  };
  static constexpr int kSavedCurrent = 1;
  static constexpr int kSavedChild = 2;
  static constexpr int kSavedBuckets = 7;

  ElementEntry& Entry(int i) { return m_segments[static_cast<size_t>(i) >> 16][i & 0xFFFF]; }
  const ElementEntry& Entry(int i) const {
    return m_segments[static_cast<size_t>(i) >> 16][i & 0xFFFF];
  }
  bool IsElement(int i) const;  // a live entry other than 0
  int NewEntry();
  void ClearPositions();
  ScanCursor Cursor() const;
  int ContentStart(int e) const;
  int ContentEnd(int e) const;
  int TextLimit() const { return m_textLimit; }
  void UpdateTextLimit();
  int SkipWhitespaceToMarkup(int offset) const;
  std::u16string NodeTextAt(int kind, int offset, int length) const;

  // Editing helpers.
  void ReplaceRange(int offset, int removeLength, std::u16string_view insert, int entryLimit);
  int PlaceMarkup(int parent, int refElement, bool afterNode, std::u16string_view markup,
                  int flags, int entryLimit);
  void LinkChild(int parent, int after, int e);
  void Unlink(int e);
  void ReleaseSubtree(int e);
  void ReleaseChildren(int e);
  void DropReleasedSavedPositions();
  struct Fragment {
    int temp = 0;        // temporary parent entry
    int firstNew = 0;    // first element created
    bool illFormed = false;
    bool fault = false;
    int topCount = 0;    // top-level elements
  };
  Fragment ParseFragment(std::u16string_view text);
  void AdoptFragment(const Fragment& f, int shift, int parent, int after);
  bool NodeMarkup(int kind, std::u16string_view text, int flags, std::u16string& markup) const;
  bool HasLoneEndTag(int parent);
  void MoveToNodeBefore(int parent, int offset);
  int LinkPoint(int parent, int ref, bool before) const;

  std::u16string m_text;
  int m_textLimit = 0;  // units of m_text before its first NUL: what is scanned
  std::u16string m_error;
  int m_parent = 0;
  int m_current = 0;
  int m_child = 0;
  int m_count = 0;          // entries in use, entry 0 included
  int m_freeHead = 0;
  int m_nodeKind = 0;
  int m_nodeOffset = 0;
  int m_nodeLength = 0;
  int m_flags = 0;
  std::array<std::vector<SavedPosition>, kSavedBuckets> m_saved;
  // Segments of up to 65536 entries, so that growth never moves a full segment.
  std::vector<std::unique_ptr<ElementEntry[]>> m_segments;
  int m_capacity = 0;
};
