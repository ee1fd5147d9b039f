// Test support for the directory administration handlers: a small directory whose names need
// escaping ("R&D", quotes, angle brackets, commas), and readers that check
// replies with real parsers: libxml2 for XML and HTML, an RFC 4180 reader for CSV.
#pragma once

#include "Kestrum/DbWeb30/tests/WebTestSupport.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "dataaccess/sqlite3x/sqlite3_command.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>
#include <vector>

namespace dirtest {

inline bool Contains(const std::u16string& text, std::u16string_view part) {
  return text.find(part) != std::u16string::npos;
}

// True when the text is a well-formed XML document.
inline bool WellFormedXml(const std::u16string& text) {
  const std::string utf8 = WideToUtf8(text);
  xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), "reply.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  xmlFreeDoc(doc);
  return true;
}

// The text content of every node the XPath finds in an XML reply.
inline std::vector<std::string> XmlTexts(const std::u16string& text, const char* xpath) {
  std::vector<std::string> out;
  const std::string utf8 = WideToUtf8(text);
  xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), "reply.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), ctx);
  if (found && found->nodesetval) {
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
      xmlChar* content = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
      out.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
      xmlFree(content);
    }
  }
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return out;
}

// The number of elements libxml2's HTML parser makes of a cell's text put in a page body: 0
// when the text renders as text only.
inline int HtmlElementsOfCell(const std::string& cell) {
  const std::string page = "<html><body><div>" + cell + "</div></body></html>";
  htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), "cell.html", "UTF-8",
                                  HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (!doc) return -1;
  int elements = 0;
  std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      const std::string name = reinterpret_cast<const char*>(child->name);
      if (name != "body" && name != "div") ++elements;
      pending.push_back(child);
    }
  }
  xmlFreeDoc(doc);
  return elements;
}

// An HTML document read by libxml2's HTML parser: the texts of the cells of each table row,
// and the number of errors the parser reported.
struct HtmlTable {
  std::vector<std::vector<std::string>> rows;
  int errors = 0;
};

inline void CountHtmlError(void* errors, const xmlError*) { ++*static_cast<int*>(errors); }

inline HtmlTable ReadHtmlTable(const std::u16string& text) {
  HtmlTable table;
  const std::string utf8 = WideToUtf8(text);
  htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
  xmlSetStructuredErrorFunc(&table.errors, reinterpret_cast<xmlStructuredErrorFunc>(&CountHtmlError));
  htmlDocPtr doc = htmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), "export.html", "UTF-8",
                                      HTML_PARSE_NONET | HTML_PARSE_NOBLANKS);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc) {
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr rows = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//tr"), ctx);
    if (rows && rows->nodesetval) {
      for (int i = 0; i < rows->nodesetval->nodeNr; ++i) {
        std::vector<std::string> cells;
        for (xmlNodePtr cell = rows->nodesetval->nodeTab[i]->children; cell; cell = cell->next) {
          if (cell->type != XML_ELEMENT_NODE) continue;
          xmlChar* content = xmlNodeGetContent(cell);
          cells.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
          xmlFree(content);
        }
        table.rows.push_back(std::move(cells));
      }
    }
    xmlXPathFreeObject(rows);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
  } else {
    ++table.errors;
  }
  htmlFreeParserCtxt(ctxt);
  return table;
}

// RFC 4180: records end with CRLF, fields are separated by commas, a quoted field doubles its
// quotes and may hold commas and line breaks. ok is false for text the grammar refuses.
struct CsvRecords {
  std::vector<std::vector<std::u16string>> records;
  bool ok = true;
};

inline CsvRecords ReadCsv(const std::u16string& text) {
  CsvRecords out;
  std::vector<std::u16string> record;
  std::u16string field;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u'"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return out.ok = false, out;
        if (text[i] == u'"') {
          if (i + 1 < text.size() && text[i + 1] == u'"') {
            field += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < text.size() && text[i] != u',' && text[i] != u'\r') return out.ok = false, out;
    }
    while (i < text.size() && text[i] != u',' && text[i] != u'\r') {
      if (text[i] == u'"' || text[i] == u'\n') return out.ok = false, out;
      field += text[i++];
    }
    record.push_back(std::move(field));
    field.clear();
    if (i < text.size() && text[i] == u',') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != u'\n') return out.ok = false, out;
    i += 2;
    out.records.push_back(std::move(record));
    record.clear();
  }
  return out;
}

}  // namespace dirtest

// A directory of two groups, two computers and three users, each with a quota and a
// restriction of its own, loaded into the back end's caches.
class DirectoryWebTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    CDbEngine& db = Engine();
    rndQuota_ = AddQuota(12500, 1);
    rndRestriction_ = db.AddNewRestriction(0, 0, 0, 0, 1, u"R&D", 0, 0);
    rnd_ = db.AddNewGroup(rndQuota_, rndRestriction_, u"R&D", 1);
    sales_ = db.AddNewGroup(AddQuota(0, 0), db.AddNewRestriction(0, 0, 0, 0, 0, u"", 0, 0), u"Sales", 1);
    pcQuota_ = AddQuota(3000, 1);
    pc_ = db.AddNewComputer(static_cast<int32_t>(rnd_), static_cast<int32_t>(pcQuota_), 0, u"PC<1>", 1);
    lonePc_ = db.AddNewComputer(0, 0, 0, u"PC2", 1);
    aliceQuota_ = AddQuota(5000, 1);
    alice_ = db.AddNewUser(static_cast<int32_t>(rnd_), static_cast<int32_t>(aliceQuota_),
                           static_cast<int32_t>(rndRestriction_), u"alice \"A&B\"", 1);
    bob_ = db.AddNewUser(0, static_cast<int32_t>(AddQuota(7000, 1)), 0, u"bob", 0);
    carol_ = db.AddNewUser(99, 0, 0, u"carol, R&D", 1);
    web_->Load();
  }
  uint32_t AddQuota(int32_t thousandths, uint32_t type) {
    return Engine().AddNewQuota(CAmount{thousandths}, type, 0, 0, CAmount{}, 0);
  }
  std::u16string Call(const std::u16string& path, ApiParamMap params = {}) {
    std::u16string download;
    return web_->Query(path, params, download);
  }
  std::u16string Export(const std::u16string& path, ApiParamMap params, std::u16string& download) {
    return web_->Query(path, params, download);
  }
  CAmount Balance(uint32_t quota) {
    QuotaRecord record;
    EXPECT_TRUE(Engine().QuickGetQuotaRecord(quota, record));
    return record.Account;
  }
  std::u16string Scalar(const std::u16string& sql) {
    sqlite3x::sqlite3_connection db(LiteFile());
    return db.executestring(sql);
  }

  uint32_t rnd_ = 0, sales_ = 0, pc_ = 0, lonePc_ = 0, alice_ = 0, bob_ = 0, carol_ = 0;
  uint32_t rndQuota_ = 0, rndRestriction_ = 0, pcQuota_ = 0, aliceQuota_ = 0;
};
