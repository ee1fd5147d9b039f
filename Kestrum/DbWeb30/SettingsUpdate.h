// The settings update: the console's form parameters, named like the elements of the settings
// document (SettingsDocument.h), applied to a copy of the settings record. Each parameter
// present replaces its setting by the inverse of its element's form, with the bounds below;
// a parameter absent leaves its setting alone. CurrentVersion, ProductDateBuild and
// VelmoraServers cannot be changed; CustomLogoFileSource, which the document does not show,
// can.
#pragma once

#include "Kestrum/DbEngine30/ServerSettings.h"
#include "Kestrum/DbEngine30/SettingsKeys.h"
#include "Kestrum/http/HttpBackend.h"

#include <ctime>
#include <span>
#include <string>
#include <string_view>

// How a parameter's value becomes its setting.
enum class SettingsUpdateRule {
  Flag,         // 1 when the leading integer is 1, else 0
  Switch,       // 1 when the leading integer is not 0, else 0
  Integer,      // the leading integer (0 when there is none)
  Amount,       // CAmount::FromDouble of the leading decimal
  Decimal,      // the leading decimal in single precision
  Text,         // as sent
  Language,     // as sent, when it is a language tag (letters, digits, "-"); else refused
  Secret,       // as sent, except that the placeholder keeps the stored password
  AtLeast,      // integer; below lo becomes lo
  AtMost,       // integer; above hi becomes hi
  Range,        // integer; outside lo..hi becomes replacement
  Choice,       // integer; one of choices, else replacement
  AlwaysOne,    // the value is not read: 1
  Now,          // the value is not read: the current time
  Message,      // text; the escapes \r and \n become line breaks
  Script,       // as Message, then every "<![CDATA[" and "]]>" removed
  Notifiers,    // CDATA markers removed; taken only as a notifier document of version 4.2
  LogoSource,   // text in which blanks become "+" again (form decoding made them blanks)
  Recalc,       // 1 while a transformation category is on, else the flag rule
  Transform,    // a rules document, taken only when ValidateTransformSettings accepts it
};

struct SettingsUpdateParam {
  std::u16string_view name;
  SettingsUpdateRule rule;
  SettingsField field;          // monostate for Notifiers and Transform
  int32_t lo = 0, hi = 0;       // AtLeast, AtMost, Range
  int32_t replacement = 0;      // Range, Choice
  std::span<const int32_t> choices = {};  // Choice
  bool connector = false;       // the connectors hold it: sending it queues their update
};

// Every parameter in the order in which it is applied (the connectors' values after the
// others, the transformation rules last, so that RecalcEnable is judged by the rules held
// before the request).
std::span<const SettingsUpdateParam> SettingsUpdateParams();
// The parameter of a name (exact), or nullptr.
const SettingsUpdateParam* FindSettingsUpdateParam(std::u16string_view name);

// What an update asks of the rest of the server once the record is saved.
struct SettingsUpdateResult {
  bool loginSent = false;       // DisableLogin was sent: refresh the listeners' login switch
  bool logoSent = false;        // a logo setting was sent: refresh the listeners' logo
  bool connectorMark = false;   // a connector value was sent or new rules taken
  std::u16string transformFault;  // why a sent Transform was ignored; empty otherwise
  bool notifiersIgnored = false;  // NotifyParams was sent but is no notifier document
  std::u16string refused;       // parameters refused as unsafe (the language), comma-separated
};

// Applies the parameters present in params to settings, in SettingsUpdateParams order. now is
// the time stored for ViewLastAlert.
SettingsUpdateResult ApplySettingsUpdate(ServerSettings& settings, const ApiParamMap& params, time_t now);

// The message queued for every print server after an update of the values they hold
// (root updateconnectorsettings, no reply envelope).
std::u16string UpdateConnectorSettingsMessage(const ServerSettings& settings);
