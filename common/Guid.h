// New GUIDs as text, the form of session tokens and job identifiers.
#pragma once

#include <string>

// A new random (version 4) GUID as 36 upper-case characters, 8-4-4-4-12 hexadecimal digits with
// dashes; empty when no random bytes can be had.
std::u16string NewGuidTextDashed();
