// The names of the paper sizes of a print job's device mode.
#pragma once

#include <cstdint>
#include <string>

// The name of a paper-size code (1 "Letter", 9 "A4 Sheet", ...); "Custom" for any code without
// one. The names are the system's own texts, odd capitals and the tab after "C6 Envelope"
// included: stored print logs and reports carry them.
std::u16string PaperSizeName(int16_t code);
