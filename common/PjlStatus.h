// Texts of the device status codes that printers report through PJL.
#pragma once

#include <cstdint>
#include <string>

// The fixed text of a status code; "Unknown PJL Error" for codes outside the known ones and
// ranges.
std::u16string PjlStatusText(int32_t code);
