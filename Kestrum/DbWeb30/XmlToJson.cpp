#include "Kestrum/DbWeb30/XmlToJson.h"

#include "platform/text/CharsetConvert.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidxml/rapidxml.hpp>

#include <map>
#include <vector>

namespace {

using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value StringValue(const char* text, size_t size, Allocator& alloc) {
  return rapidjson::Value(text, static_cast<rapidjson::SizeType>(size), alloc);
}

bool IsText(const rapidxml::xml_node<>* node) { return node->type() == rapidxml::node_data; }
bool IsTextOrCData(const rapidxml::xml_node<>* node) {
  return node->type() == rapidxml::node_data || node->type() == rapidxml::node_cdata;
}

rapidjson::Value ConvertNode(const rapidxml::xml_node<>* node, Allocator& alloc);

void AddAttributes(const rapidxml::xml_node<>* node, rapidjson::Value& object, Allocator& alloc) {
  for (auto* attr = node->first_attribute(); attr != nullptr; attr = attr->next_attribute()) {
    std::string name = "@";
    name.append(attr->name(), attr->name_size());
    object.AddMember(StringValue(name.data(), name.size(), alloc),
                     StringValue(attr->value(), attr->value_size(), alloc), alloc);
  }
}

// Adds the children as members; a name met again turns its member into an array that moves to
// the end of the object.
void AddChildren(const rapidxml::xml_node<>* node, rapidjson::Value& object, Allocator& alloc) {
  std::map<std::string, int> seen;
  for (auto* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    std::string name = IsTextOrCData(child) ? std::string("#text") : std::string(child->name(), child->name_size());
    rapidjson::Value value = ConvertNode(child, alloc);
    if (seen[name]++ == 0) {
      object.AddMember(StringValue(name.data(), name.size(), alloc), value, alloc);
      continue;
    }
    auto member = object.FindMember(rapidjson::StringRef(name.data(), name.size()));
    rapidjson::Value list;
    if (member != object.MemberEnd() && member->value.IsArray()) {
      list = member->value;  // moves
    } else {
      list.SetArray();
      if (member != object.MemberEnd()) list.PushBack(member->value, alloc);
    }
    list.PushBack(value, alloc);
    if (member != object.MemberEnd()) object.RemoveMember(member);
    object.AddMember(StringValue(name.data(), name.size(), alloc), list, alloc);
  }
}

rapidjson::Value ConvertNode(const rapidxml::xml_node<>* node, Allocator& alloc) {
  if (IsTextOrCData(node)) return StringValue(node->value(), node->value_size(), alloc);
  const rapidxml::xml_node<>* first = node->first_node();
  const bool singleText = first != nullptr && first->next_sibling() == nullptr && IsText(first);
  rapidjson::Value object(rapidjson::kObjectType);
  if (node->first_attribute() == nullptr) {
    if (first == nullptr) return rapidjson::Value(rapidjson::kNullType);
    if (singleText) return StringValue(first->value(), first->value_size(), alloc);
    AddChildren(node, object, alloc);
    return object;
  }
  if (singleText) {
    object.AddMember("#text", StringValue(first->value(), first->value_size(), alloc), alloc);
    AddAttributes(node, object, alloc);
    return object;
  }
  AddAttributes(node, object, alloc);
  AddChildren(node, object, alloc);
  return object;
}

// The deepest element nesting of the text, counted without parsing, stopping once it passes
// limit: the parser and the conversion both recurse per level, so a deeply nested stored value
// must be turned away before either runs. Comments, CDATA sections, declarations and
// processing instructions are stepped over; a tag that closes itself adds no level.
size_t NestingDepth(std::string_view xml, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  size_t i = 0;
  const size_t n = xml.size();
  auto skipPast = [&](std::string_view end) {
    size_t at = xml.find(end, i);
    i = at == std::string_view::npos ? n : at + end.size();
  };
  while (i < n) {
    size_t open = xml.find('<', i);
    if (open == std::string_view::npos) break;
    i = open + 1;
    if (xml.compare(open, 4, "<!--") == 0) {
      skipPast("-->");
    } else if (xml.compare(open, 9, "<![CDATA[") == 0) {
      skipPast("]]>");
    } else if (i < n && (xml[i] == '?' || xml[i] == '!')) {
      skipPast(">");
    } else if (i < n && xml[i] == '/') {
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      // Attribute values may hold ">": step over quoted text.
      char quote = 0;
      while (i < n && (quote != 0 || xml[i] != '>')) {
        if (quote == 0 && (xml[i] == '"' || xml[i] == '\'')) quote = xml[i];
        else if (quote != 0 && xml[i] == quote) quote = 0;
        ++i;
      }
      bool selfClosing = i > 0 && i < n && xml[i - 1] == '/';
      if (i < n) ++i;
      if (!selfClosing && ++depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
    }
  }
  return deepest;
}

}  // namespace

std::string XmlToJson(std::string_view xml) {
  if (NestingDepth(xml, kMaxXmlToJsonDepth) > kMaxXmlToJsonDepth) return {};
  std::vector<char> buffer(xml.begin(), xml.end());
  buffer.push_back('\0');
  rapidxml::xml_document<> doc;
  try {
    doc.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return {};
  }
  rapidjson::Document result(rapidjson::kObjectType);
  Allocator& alloc = result.GetAllocator();
  for (auto* node = doc.first_node(); node != nullptr; node = node->next_sibling()) {
    std::string name = IsTextOrCData(node) ? std::string("#text") : std::string(node->name(), node->name_size());
    rapidjson::Value value = ConvertNode(node, alloc);
    result.AddMember(StringValue(name.data(), name.size(), alloc), value, alloc);
  }
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  result.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

std::u16string XmlReplyToJson(const std::u16string& reply) {
  const std::string json = XmlToJson(WideToUtf8NoThrow(reply));
  if (json.empty()) return kJsonConversionError;
  try {
    return Utf8ToWide(json);
  } catch (const std::exception&) {
    // A character reference to a surrogate decodes to bytes that are not UTF-8.
    return kJsonConversionError;
  }
}
