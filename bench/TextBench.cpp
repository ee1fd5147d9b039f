// Figures for the text conversions on the request path: UTF-8 <-> UTF-16 of API texts and
// the formatter. Never a pass/fail.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/text/CharsetConvert.h"
#include "common/Format.h"

namespace {

// A request-sized text: mostly ASCII XML with some Latin-1, euro signs and one emoji per line.
std::u16string SampleWide(size_t lines) {
  std::u16string s;
  for (size_t i = 0; i < lines; ++i)
    s += u"<job user=\"Jürgen Müller\" printer=\"HP-4\" cost=\"1.250 \u20AC\" doc=\"Präsentation \U0001F600.pptx\"/>\r\n";
  return s;
}

std::u16string SampleAscii(size_t lines) {
  std::u16string s;
  for (size_t i = 0; i < lines; ++i) s += u"<job user=\"jdoe\" printer=\"HP-4\" pages=\"12\" cost=\"1.250\"/>\r\n";
  return s;
}

void BM_Utf8ToWide(benchmark::State& state) {
  std::string utf8 = WideToUtf8(SampleWide(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToWide(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToWide)->Arg(1)->Arg(100)->Arg(10000);

void BM_Utf8ToWideAscii(benchmark::State& state) {
  std::string utf8 = WideToUtf8(SampleAscii(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToWide(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_Utf8ToWideAscii)->Arg(100)->Arg(10000);

void BM_WideToUtf8(benchmark::State& state) {
  std::u16string wide = SampleWide(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(WideToUtf8(wide));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size() * 2));
}
BENCHMARK(BM_WideToUtf8)->Arg(1)->Arg(100)->Arg(10000);

void BM_WideToUtf8NoThrow(benchmark::State& state) {
  std::u16string wide = SampleWide(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(WideToUtf8NoThrow(wide));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size() * 2));
}
BENCHMARK(BM_WideToUtf8NoThrow)->Arg(100)->Arg(10000);

void BM_FormatDateTime(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Format(u"%04d-%02d-%02d %02d:%02d:%02d.%03d", 2026, 3, 9, 7, 5, 0, 0));
}
BENCHMARK(BM_FormatDateTime);

void BM_FormatMixed(benchmark::State& state) {
  std::u16string user = u"Jürgen Müller";
  for (auto _ : state)
    benchmark::DoNotOptimize(Format(u"<entry user=\"%s\" pages=\"%d\" cost=\"%i.%.3u\" ratio=\"%.2f\" doc=\"%s\"/>",
                                    user, 12, 1, 250u, 0.75, "report.pdf"));
}
BENCHMARK(BM_FormatMixed);

void BM_FormatANarrow(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(FormatA("%s failed with code %ld; %s", "OpenService", 5L, u"Access is denied."));
}
BENCHMARK(BM_FormatANarrow);

}  // namespace
