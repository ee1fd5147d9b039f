// UTF-8 <-> UTF-16 in the forms the platform layer needs (file names, values files), on the
// shared converters of platform/text/CharsetConvert.h.
#pragma once

#include <string>
#include <string_view>

// Strict UTF-8 to UTF-16: false on ill-formed input (overlong forms, surrogates, truncation).
bool PlatformUtf8ToUtf16(std::string_view utf8, std::u16string& out);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. `exact` (when given) is set to false
// when that happened, that is when the result does not read back to the same text.
std::string PlatformUtf16ToUtf8(std::u16string_view text, bool* exact = nullptr);
