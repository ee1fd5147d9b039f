// Parse speed of CXmlDocument in MB/s, for a 10 KB job message and for 5 MB documents: a
// page-image message (a few large base64 texts) and one dense with small elements. The
// messages are ASCII, so a byte of the message is one unit of the parsed text.
#include <benchmark/benchmark.h>

#include <string>

#include "common/Format.h"
#include "xml/XmlDocument.h"

namespace {

// A job element as the connector sends it.
std::u16string JobElement(int n) {
  return Format(
      u"<job id=\"%d\" guid=\"{6F1E%04X-21A3-4C55-9E0B-5D2C8A7B%04X}\"><printer>\\\\PRINTSRV\\HP LaserJet %d</printer>"
      u"<user>user%d</user><computer>\\\\PC%04d</computer><document>Report &amp; figures %d.pdf</document>"
      u"<pages>%d</pages><copies>1</copies><color>%d</color><duplex>0</duplex><paper size=\"9\" name=\"A4\"/>"
      u"<submitted>2024-05-21 10:%02d:00</submitted></job>\r\n",
      n, n, n, n % 40, n % 25, n, n, 1 + n % 30, n % 2, n % 60);
}

std::u16string Message(const std::u16string& body) {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30 command=\"process\">\r\n" + body + u"</velmo30>";
}

std::u16string JobMessage(size_t size) {
  std::u16string body;
  for (int n = 0; body.size() < size; ++n) body += JobElement(n);
  return Message(body);
}

std::u16string ImageMessage(size_t size) {
  // Page images: base64 lines of 76 characters, about a megabyte per page.
  std::u16string line;
  for (int i = 0; i < 76; ++i) line += u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
  line += u"\r\n";
  std::u16string body = JobElement(1) + u"<Images>\r\n";
  for (int page = 1; body.size() < size; ++page) {
    body += Format(u"<Image type=\"png\" page=\"%d\" source=\"spool\">", page);
    for (size_t n = 0; n < (1u << 20) && body.size() < size; n += line.size()) body += line;
    body += u"</Image>\r\n";
  }
  return Message(body + u"</Images>\r\n");
}

void Parse(benchmark::State& state, const std::u16string& text) {
  CXmlDocument doc;
  for (auto _ : state) {
    const bool valid = doc.ParseText(text);
    benchmark::DoNotOptimize(valid);
  }
  if (!doc.IsDocumentValid()) state.SkipWithError("the document does not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["elements"] = doc.GetElementCount() - 1;
}

void BM_ParseJobMessage10KB(benchmark::State& state) { Parse(state, JobMessage(10 * 1024)); }
void BM_ParseImageMessage5MB(benchmark::State& state) { Parse(state, ImageMessage(5 * 1024 * 1024)); }
void BM_ParseJobList5MB(benchmark::State& state) { Parse(state, JobMessage(5 * 1024 * 1024)); }

// Reading the page images back out of a parsed 5 MB message.
void BM_ReadImages5MB(benchmark::State& state) {
  CXmlDocument doc;
  doc.ParseText(ImageMessage(5 * 1024 * 1024));
  size_t bytes = 0;
  for (auto _ : state) {
    doc.ResetPosition();
    doc.FindNextElement(u"velmo30");
    doc.EnterElement();
    doc.FindNextElement(u"Images");
    doc.EnterElement();
    while (doc.FindNextElement(u"Image")) {
      const std::u16string image = doc.GetText();
      bytes += image.size();
      benchmark::DoNotOptimize(image.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_ParseJobMessage10KB);
BENCHMARK(BM_ParseImageMessage5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJobList5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadImages5MB)->Unit(benchmark::kMillisecond);
