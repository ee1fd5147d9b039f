// The ODBC drivers the wizard's connection strings name: those the machine registers (the same
// list as `odbcinst -q -d`), so that a default string works as it stands.
#pragma once

#include <string>
#include <vector>

#include "Tolvane/SetupParams.h"

// The names of the drivers registered with the driver manager, in its order.
std::vector<std::u16string> RegisteredOdbcDrivers();

// The driver for the engine among `registered`: a Unicode driver of that engine first, then any
// of that engine; when none is registered, the name the engine's driver has elsewhere (so that
// the string still says which driver is missing).
std::u16string OdbcDriverFor(SetupEngine engine, const std::vector<std::u16string>& registered);

// The same among the machine's drivers (read once per process).
std::u16string OdbcDriverFor(SetupEngine engine);

// "Driver={name};" for the engine's driver on this machine, a "}" in the name doubled.
std::u16string OdbcDriverClause(SetupEngine engine);
