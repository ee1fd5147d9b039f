#include "Kestrum/DbEngine30/SettingsXml.h"

#include "common/StringUtil.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool IsNameChar(char16_t c) {
  return c == u'_' || c == u':' || c == u'-' || c == u'.' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
         (c >= u'0' && c <= u'9') || c >= 0x80;
}

class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  bool Document(SettingsXmlElement& root) {
    SkipMisc();
    if (!Element(root, 0)) return false;
    SkipMisc();
    return pos_ == text_.size();
  }

 private:
  // Blanks, comments, processing instructions (the declaration) between elements.
  void SkipMisc() {
    for (;;) {
      while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
      if (Starts(u"<!--")) {
        size_t end = text_.find(u"-->", pos_ + 4);
        if (end == std::u16string_view::npos) return;
        pos_ = end + 3;
      } else if (Starts(u"<?")) {
        size_t end = text_.find(u"?>", pos_ + 2);
        if (end == std::u16string_view::npos) return;
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  bool Starts(std::u16string_view s) const { return text_.substr(pos_).starts_with(s); }

  bool Name(std::u16string& name) {
    size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    name.assign(text_.substr(start, pos_ - start));
    return !name.empty();
  }

  bool Element(SettingsXmlElement& element, int depth) {
    if (depth > 64 || !Starts(u"<")) return false;
    ++pos_;
    if (!Name(element.name)) return false;
    for (;;) {
      bool blank = false;
      while (pos_ < text_.size() && IsBlank(text_[pos_])) { ++pos_; blank = true; }
      if (pos_ >= text_.size()) return false;
      if (Starts(u"/>")) { pos_ += 2; return true; }
      if (text_[pos_] == u'>') { ++pos_; break; }
      if (!blank) return false;
      std::u16string attribute;
      if (!Name(attribute)) return false;
      while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != u'=') return false;
      ++pos_;
      while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
      if (pos_ >= text_.size() || (text_[pos_] != u'"' && text_[pos_] != u'\'')) return false;
      char16_t quote = text_[pos_++];
      size_t end = text_.find(quote, pos_);
      if (end == std::u16string_view::npos) return false;
      std::u16string_view value = text_.substr(pos_, end - pos_);
      if (value.find(u'<') != std::u16string_view::npos) return false;
      for (const auto& a : element.attributes)
        if (a.first == attribute) return false;
      element.attributes.emplace_back(std::move(attribute), XmlUnescape(value));
      pos_ = end + 1;
    }
    // Content: text, comments, CDATA and child elements up to the matching end tag.
    for (;;) {
      size_t lt = text_.find(u'<', pos_);
      if (lt == std::u16string_view::npos) return false;
      pos_ = lt;
      if (Starts(u"</")) {
        pos_ += 2;
        std::u16string name;
        if (!Name(name) || name != element.name) return false;
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size() || text_[pos_] != u'>') return false;
        ++pos_;
        return true;
      }
      if (Starts(u"<!--")) {
        size_t end = text_.find(u"-->", pos_ + 4);
        if (end == std::u16string_view::npos) return false;
        pos_ = end + 3;
      } else if (Starts(u"<![CDATA[")) {
        size_t end = text_.find(u"]]>", pos_ + 9);
        if (end == std::u16string_view::npos) return false;
        pos_ = end + 3;
      } else if (Starts(u"<?")) {
        size_t end = text_.find(u"?>", pos_ + 2);
        if (end == std::u16string_view::npos) return false;
        pos_ = end + 2;
      } else {
        SettingsXmlElement child;
        if (!Element(child, depth + 1)) return false;
        element.children.push_back(std::move(child));
      }
    }
  }

  std::u16string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::u16string SettingsXmlElement::Attribute(std::u16string_view attribute) const {
  for (const auto& a : attributes)
    if (a.first == attribute) return a.second;
  return {};
}

bool ParseSettingsXml(std::u16string_view text, SettingsXmlElement& root) {
  SettingsXmlElement parsed;
  Reader reader(text);
  if (!reader.Document(parsed)) return false;
  root = std::move(parsed);
  return true;
}
