// Cryptographically strong random bytes from the kernel (getrandom). Identifiers, tokens and
// passwords take their randomness only from here, never from a clock-seeded generator.
#pragma once

#include <cstddef>

// Fills the buffer; false (buffer contents unspecified) when the kernel cannot deliver.
bool FillRandomBytes(void* buffer, size_t size);
