// The desktop programs' GUID text: the form that names a running instance.
#pragma once

#include <string>

// A new random GUID as 32 upper-case hex digits without dashes; empty when no random bytes can
// be had.
std::u16string NewGuidText();
