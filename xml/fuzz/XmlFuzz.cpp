// libFuzzer target: arbitrary bytes through the parser, every read and a few edits. The first
// byte chooses how the rest becomes text: odd, UTF-16LE units; even, one unit per byte (so
// that plain ASCII seeds read as themselves).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "xml/XmlDocument.h"
#include "xml/tests/XmlExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if (data[0] & 1) {
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  } else {
    for (size_t i = 1; i < size; ++i) text += static_cast<char16_t>(data[i]);
  }
  CXmlDocument doc;
  doc.ParseText(text);
  const std::string fault = ExerciseXmlDocument(doc);
  if (!fault.empty()) {
    std::fprintf(stderr, "xml fuzz: %s\n", fault.c_str());
    __builtin_trap();
  }
  return 0;
}
