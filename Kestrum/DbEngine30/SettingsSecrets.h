// The settings kept out of the database: the notifiers' mail password lives in the value
// "mailPassword" and the report mail's password in "reportMailPassword" of the server's key of
// secrets, whose values file only its owner (root or the server's user) may read. Installation does not make that key; the server makes it, with a private folder,
// the first time it stores a password.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::u16string_view kSecretsKey = u"Software\\Brannoch\\Velmora4\\Secrets";

enum class SecretRead {
  Missing,     // no key or no value
  Found,       // the value, from a private file
  NotPrivate,  // the value is there, but others may read or change its file: not used
};

inline constexpr std::u16string_view kMailPasswordSecret = u"mailPassword";
inline constexpr std::u16string_view kReportMailPasswordSecret = u"reportMailPassword";

SecretRead ReadSecret(std::u16string_view name, std::u16string& text);

// Stores the text, or removes the value for an empty one; makes the key when missing. The
// values file is written with mode 0600. False when it could not be stored.
bool StoreSecret(std::u16string_view name, std::u16string_view text);

inline SecretRead ReadMailPassword(std::u16string& password) { return ReadSecret(kMailPasswordSecret, password); }
inline bool StoreMailPassword(std::u16string_view password) { return StoreSecret(kMailPasswordSecret, password); }
