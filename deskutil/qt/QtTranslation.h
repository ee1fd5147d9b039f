// Qt's own texts (the buttons of wizards and message boxes) in the user's language, from the
// translations of the Qt installation (Debian: qt6-translations-l10n).
#pragma once

#include <string>

// Makes Qt's own texts follow the language code ("de", "zh-TW"): the one translation installed
// before is replaced; "en", an empty code or one Qt has no file for leaves Qt's English. Needs
// the QCoreApplication; true when a translation was installed.
bool UseQtTranslation(const std::u16string& language);
