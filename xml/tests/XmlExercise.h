// Runs every read and a few edits over a parsed document and checks the element table. Shared
// by the random-input test and the fuzz target. Each check returns "" or what is wrong.
#pragma once

#include <string>
#include <vector>

#include "xml/XmlDocument.h"

// Links, marks and extents of every live entry agree with each other and with the text.
inline std::string CheckXmlTable(const CXmlDocument& doc) {
  const int count = doc.GetElementCount();
  const ElementEntry* root = doc.ElementAt(0);
  if (!root) return "no entry 0";
  const int size = static_cast<int>(doc.GetDocumentText().size());
  if (root->length != size) return "document length " + std::to_string(root->length) + " for " + std::to_string(size);
  for (int e = 0; e < count; ++e) {
    const ElementEntry& el = *doc.ElementAt(e);
    if (el.flags & kElementReleased) continue;
    const std::string at = "entry " + std::to_string(e) + ": ";
    if (e > 0) {
      if (el.start < 0 || el.startTagLength < 1 || el.endTagLength < 0 ||
          el.length < el.startTagLength + el.endTagLength || el.start + el.length > size)
        return at + "extent";
      if (el.parent < 0 || el.parent >= count || el.parent == e) return at + "parent";
      const ElementEntry& p = *doc.ElementAt(el.parent);
      if (p.flags & kElementReleased) return at + "released parent";
      const bool first = p.firstChild == e;
      if (first != ((el.flags & kElementFirstChild) != 0)) return at + "first-child mark";
      if (!first && doc.ElementAt(el.previousSibling)->nextSibling != e) return at + "previous link";
      if (el.nextSibling && doc.ElementAt(el.nextSibling)->previousSibling != e) return at + "next link";
      if (el.parent != 0 && (el.start < p.start + p.startTagLength || el.start + el.length > p.start + p.length - p.endTagLength))
        return at + "outside its parent";
    }
    // The children: a chain with the parent as parent, in order, the last named by the first.
    int last = 0, steps = 0, end = -1;
    for (int c = el.firstChild; c; c = doc.ElementAt(c)->nextSibling) {
      if (c < 1 || c >= count || ++steps > count) return at + "child chain";
      const ElementEntry& ce = *doc.ElementAt(c);
      if (ce.parent != e || (ce.flags & kElementReleased)) return at + "child's parent";
      if (ce.start < end) return at + "children out of order";
      end = ce.start + ce.length;
      last = c;
    }
    if (el.firstChild && doc.ElementAt(el.firstChild)->previousSibling != last) return at + "last-child link";
  }
  return "";
}

// Extents and marks of the elements in document order, for comparing two tables.
inline void XmlLayout(const CXmlDocument& doc, int parent, std::vector<int>& out) {
  for (int e = doc.ElementAt(parent)->firstChild; e; e = doc.ElementAt(e)->nextSibling) {
    const ElementEntry& el = *doc.ElementAt(e);
    out.insert(out.end(), {el.start, el.length, el.startTagLength, el.endTagLength,
                           el.flags & (kElementNoEndTag | kElementFault), -1});
    XmlLayout(doc, e, out);
    out.push_back(-2);
  }
}

// The table of an edited document equals the one a fresh parse of its text builds.
inline bool XmlTableMatchesParse(const CXmlDocument& doc) {
  CXmlDocument fresh;
  fresh.ParseText(doc.GetDocumentText());
  std::vector<int> edited, parsed;
  XmlLayout(doc, 0, edited);
  XmlLayout(fresh, 0, parsed);
  return edited == parsed;
}

// Walks, reads and edits; "" when nothing went wrong.
inline std::string ExerciseXmlDocument(CXmlDocument& doc) {
  std::string fault = CheckXmlTable(doc);
  if (!fault.empty()) return "after parse: " + fault;
  const int count = doc.GetElementCount();
  const std::u16string& text = doc.GetDocumentText();

  // The scanner covers the text node by node.
  {
    ScanCursor cursor(text, 0);
    ScannedNode node;
    int covered = 0;
    while (ScanNode(cursor, node) != NodeEndOfText) {
      if (node.start != covered || node.length < 1) return "scanner lost units";
      covered += node.length;
    }
    if (covered != cursor.length) return "scanner stopped early";
  }

  // A depth-first walk with the moves reaches every element once.
  doc.ResetPosition();
  int visited = 0;
  for (int steps = 0;; ++steps) {
    if (steps > 4 * count + 8) return "walk does not end";
    if (doc.FindNextElement()) {
      ++visited;
      const int e = doc.GetCurrentPosition();
      (void)doc.GetName();
      (void)doc.GetText();
      for (int i = 0; i < 64; ++i) {
        const std::u16string name = doc.GetAttributeName(i);
        if (name.empty()) break;
        (void)doc.GetAttribute(name);
      }
      if (visited <= 32) (void)doc.GetElementPath(e);
      (void)doc.GetContentMarkup(e);
      (void)doc.GetElementMarkup(e);
      if (!doc.EnterElement()) return "cannot enter";
      continue;
    }
    if (!doc.LeaveElement()) break;
  }
  if (visited != count - 1) return "walk reached " + std::to_string(visited) + " of " + std::to_string(count - 1);

  // FindNextChild walks the children of the root.
  doc.ResetPosition();
  for (int steps = 0; doc.FindNextChild(); ++steps) {
    if (steps > count) return "child walk does not end";
    (void)doc.GetChildName();
    (void)doc.GetChildText();
  }

  // The node walk, into every element.
  doc.ResetPosition();
  for (int steps = 0;; ++steps) {
    if (steps > static_cast<int>(text.size()) + 4 * count + 8) return "node walk does not end";
    const int kind = doc.FindNode();
    if (kind == NodeElement) {
      if (!doc.EnterElement()) return "cannot enter in the node walk";
      continue;
    }
    if (kind != 0) {
      (void)doc.GetName();
      (void)doc.GetText();
      (void)doc.GetAttribute(u"encoding");
      (void)doc.GetAttributeName(0);
      continue;
    }
    if (!doc.LeaveElement()) break;
  }
  (void)CXmlDocument::DecodeText(text);
  (void)CXmlDocument::GetDeclaredEncoding(text);

  // Edits on a copy keep the table sound; on a valid document they equal a fresh parse.
  CXmlDocument copy(doc);
  copy.ResetPosition();
  if (copy.FindNextElement()) {
    const int root = copy.GetCurrentPosition();
    copy.AddElement(u"n", u"t&<", kXmlAsChild);
    copy.SetAttribute(root, u"k", u"v\"'");
    copy.SetAttribute(root, u"k", 7);
    if (!(fault = CheckXmlTable(copy)).empty()) return "after adding: " + fault;
    if (doc.IsDocumentValid() && !XmlTableMatchesParse(copy)) return "added table differs from a parse";

    copy.ResetPosition();
    copy.FindNextChild();
    copy.RemoveChildElement();
    if (!(fault = CheckXmlTable(copy)).empty()) return "after removing: " + fault;
    if (doc.IsDocumentValid() && !XmlTableMatchesParse(copy)) return "removed table differs from a parse";

    copy.ResetPosition();
    copy.FindNextElement();
    copy.AddSubDocument(text.substr(0, text.size() / 2), kXmlAsChild);
    copy.FindNextChild();
    copy.SetText(copy.GetChildPosition(), u"x");
    if (copy.EnterElement()) copy.SetElementContent(text.substr(text.size() / 2));
    if (!(fault = CheckXmlTable(copy)).empty()) return "after setting: " + fault;
  }
  // Node edits.
  copy.ResetPosition();
  for (int steps = 0; steps < 8; ++steps) {
    const int kind = copy.FindNode();
    if (kind == 0) break;
    if (kind == NodeElement) {
      copy.EnterElement();
    } else if (steps % 3 == 0) {
      copy.SetText(copy.GetCurrentPosition(), u"s");
    } else if (steps % 3 == 1) {
      copy.AddNode(NodeComment, u"c");
    } else {
      copy.RemoveNode();
    }
  }
  if (!(fault = CheckXmlTable(copy)).empty()) return "after node edits: " + fault;
  return "";
}
