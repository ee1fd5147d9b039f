// Pop-up messages on a user's computer: a message box in the computer's terminal session, and
// the messenger service. Linux has neither: both report "not sent", so callers take their
// fallbacks (the desktop client's notification).
#pragma once

#include <cstdint>
#include <string>

// Shows a message box with an OK button in the current session of the computer's terminal
// server; false when the terminal server cannot be opened (always, here).
bool SendTerminalSessionMessage(const std::u16string& computer, const std::u16string& title,
                                const std::u16string& text, int32_t timeoutSeconds);

// Hands the text to the messenger service for the named computer; false when it was not
// accepted (always, here).
bool SendMessengerMessage(const std::u16string& computer, const std::u16string& text);
