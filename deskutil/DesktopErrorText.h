// Error texts of the desktop programs. They are those of common/ErrorText.h except that code 0
// (no error recorded) reads "-", which the tray assistant shows where a reason is expected.
// The names carry "Desktop" so that a program linking both variants gets each by its own name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "-" for 0; FormatErrorText of the code otherwise.
std::u16string FormatErrorTextDesktop(uint32_t code);
// MakeErrorXml with details FormatErrorTextDesktop: code 0 gives details="-".
std::u16string MakeErrorXmlDesktop(uint32_t code, std::u16string_view text);
