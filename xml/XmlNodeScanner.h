// Reads one node of an XML text: decides its kind from its first units, finds where it ends
// and describes faults in words. The scanner keeps no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Kinds of node. The values are bits so that a node walk can take a mask of them.
enum NodeKind : int {
  NodeEndOfText = -2,
  NodeFaulty = -1,
  NodeEndTag = 0,
  NodeElement = 1,  // a start tag
  NodeText = 2,
  NodeWhitespace = 4,
  NodeCData = 8,
  NodeProcessingInstruction = 16,
  NodeComment = 32,
  NodeDeclaration = 64,      // a DOCTYPE, or "<!" followed by E, A or N
  NodeLoneEndTag = 128,      // node walk only: an end tag other than the parent's
  NodeFaultyMarkup = 0x8000  // node walk only: faulty markup
};

// Node flag: the start tag closes itself ("/>").
constexpr int kNodeEmptyElement = 0x10000;
// Cursor flag: the last attribute token read was quoted.
constexpr int kCursorQuotedToken = 0x8000;
// Document and cursor flag: names are compared without regard to case.
constexpr int kXmlIgnoreCase = 8;

// Scanning state over one text. The text is cut at its first NUL; units beyond its end read as
// NUL, so no scan can leave it.
struct ScanCursor {
  ScanCursor() = default;
  ScanCursor(std::u16string_view text, int flags);

  // Unit at an offset, NUL outside the text.
  char16_t At(int offset) const {
    return offset >= 0 && offset < length ? text[static_cast<size_t>(offset)] : u'\0';
  }

  int nameFirst = 0;      // first offset of the last name or value found
  int nameLast = -1;      // last offset (inclusive); below nameFirst for an empty span
  int position = 0;       // offset of the next unit to scan
  std::u16string_view text;
  int length = 0;         // units of text
  int flags = 0;
};

// One node found by ScanNode.
struct ScannedNode {
  int kind = NodeEndOfText;
  int start = 0;   // offset of the node's first unit
  int length = 0;  // units
  int flags = 0;   // kNodeEmptyElement
  // Name of a start tag, target of a processing instruction, or the message of a faulty node.
  std::u16string name;
};

inline bool IsXmlWhitespace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Scans the node at the cursor's position into node, moves the position past it and returns
// its kind (NodeEndOfText at the end of the text). Every node but the end of the text is at
// least one unit long.
int ScanNode(ScanCursor& cursor, ScannedNode& node);
