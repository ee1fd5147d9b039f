// The two structured members of the settings record that belong to other parts of the server:
// the job transformation rules and the notifier settings. The settings store only carries
// them as their stored XML texts; the job pipeline and the notifier read and write the rules
// themselves. Until their own types take these places, each holds its accepted text.
#pragma once

#include <string>

// The job transformation rules (key Transform), as their XML text; the pipeline's
// TransformSettings reads and writes it.
struct TransformRulesXml {
  std::u16string Xml;
};

// The notifier settings (key NotifyParams), as their XML text.
struct NotifyParams {
  std::u16string Xml;
};
