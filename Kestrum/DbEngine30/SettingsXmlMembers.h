// The notifier settings of the settings record: the notifier reads and writes them itself; until
// its own type takes this place, the record holds the accepted text.
#pragma once

#include <string>

// The notifier settings (key NotifyParams), as their XML text.
struct NotifyParams {
  std::u16string Xml;
};
