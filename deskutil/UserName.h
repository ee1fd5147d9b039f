// The names of the desktop programs' own machine and user.
#pragma once

#include <string>

#include "common/ComputerName.h"

// The name of the account the process runs as (its effective user), lower-cased in A to Z;
// empty when it cannot be had.
std::u16string GetCurrentUserName();

// The computer name without back-slashes, upper-cased: GetLocalComputerName under the desktop
// programs' name.
inline std::u16string GetComputerNameText() { return GetLocalComputerName(); }
