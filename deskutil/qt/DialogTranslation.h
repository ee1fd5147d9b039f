// Translation of Qt windows and menus from the desktop programs' translation file
// (deskutil/UiLanguage.h). Controls carry their numeric identifier in the property "controlId",
// menu actions theirs in "commandId", so that a file written for the programs' dialogs
// addresses the same controls here.
#pragma once

#include <string_view>

class CIniFile;
class QAction;
class QMenu;
class QWidget;

inline constexpr const char* kControlIdProperty = "controlId";
inline constexpr const char* kCommandIdProperty = "commandId";

// Tags a control (or an action) with its identifier; returns it for chaining.
QWidget* SetControlId(QWidget* control, int id);
QAction* SetCommandId(QAction* action, int id);

// The child of `window` tagged with the identifier; null when there is none.
QWidget* FindControl(QWidget* window, int id);

// Applies the section's DialogItems to the window: identifier 0 sets its caption (the title of
// a wizard page), any other the text of the tagged child (labels, buttons, group boxes, edits).
// Listed identifiers without a text or without a control are skipped.
void TranslateDialog(const CIniFile& translationFile, QWidget* window, std::u16string_view section);

// Applies the section's DialogItems to the actions of the menu tagged with those command
// identifiers (submenus included).
void TranslateMenu(const CIniFile& translationFile, QMenu* menu, std::u16string_view section);
