// Random tokens, such as the password of a newly registered connector account.
#pragma once

#include <string>

// count characters drawn uniformly from "0-9A-Za-z" with kernel randomness; every call is
// independent of the clock. Empty for a count of 0 or less, and when no random bytes can be had.
std::u16string MakeRandomToken(int count);
