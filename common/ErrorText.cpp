#include "common/ErrorText.h"

#include <cstring>

#include "common/CharsetConvert.h"
#include "common/Format.h"

std::u16string AppendErrorText(const std::u16string& text, uint32_t code) {
  if (code == 0) return text;
  char buffer[256];
  const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::u16string line = Format(u"Operation failed with error %d: %s", code, AnsiStringToWide(message));
  return text.empty() ? line : text + u"\n" + line;
}
