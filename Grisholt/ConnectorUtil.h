// The connector's small helpers: its registry settings (connector key first, then the product
// key), text and XML look-ups on the server's replies, time texts, the computer's name and the
// private folder of temporary spool copies. None throws; failures come back as 0 or "".
//
// The shared text helpers (SplitText, ReplaceAll, TrimWhitespace, ExtractBetween, XmlEscape,
// EscapeUnicode, UnescapeUnicode, Base64Encode) are common/StringUtil.h's; the scope lock is
// common/GlobalMutexLock.h's, named with the connector's prefix once UseConnectorIdentity ran.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "platform/registry/RegValuesFile.h"
#include "xml/XmlDocument.h"

// Makes this process the connector for logs, traces and named locks (ProgramIdentity.h).
void UseConnectorIdentity();

// Connector settings. A reader looks in the connector key and, only when that read fails, in
// the product key, with the same default; 1 when either key had the value. A writer writes the
// connector key and, only when that fails, the product key; neither creates a key.
int ConnectorGetDword(std::u16string_view name, uint32_t& out, uint32_t def);
int ConnectorGetString(std::u16string_view name, std::u16string& out, std::u16string_view def);
int ConnectorGetStringA(std::string_view name, std::string& out, std::string_view def);
int ConnectorSetDword(std::u16string_view name, uint32_t value);
int ConnectorSetString(std::u16string_view name, std::u16string_view value);

// The connector password (ConnectorHostPass, ANSI). It is taken only from a key whose values
// file is private to root (0600); a password in a readable file is ignored (and reported once
// per call in the event log), giving "". "" also when a key could not be read.
std::string ConnectorHostPassword();

// Settings that must be read together or not at all (the server's address and the login): one
// read of each key, the connector key's value first, the product key's where the connector key
// has none. Read() is false when a key that is there could not be read just now (out of
// descriptors, say); nothing read is then to be used, not even a default.
class ConnectorRegistryValues {
 public:
  bool Read();
  // As ConnectorGetString, ConnectorGetStringA and ConnectorGetDword would give them.
  std::u16string String(std::u16string_view name, std::u16string_view def) const;
  std::string StringA(std::u16string_view name, std::string_view def) const;
  uint32_t Dword(std::u16string_view name, uint32_t def) const;
  // As ConnectorHostPassword.
  std::string HostPassword() const;

 private:
  std::vector<RegValue> values_[2];  // connector key, product key
  bool private_[2] = {false, false};
  const RegValue* Find(std::u16string_view name, int* key = nullptr) const;
};

// Strict UTF-8 conversions that give "" instead of failing.
std::u16string Utf8ToWideOrEmpty(const std::string& text);
std::string WideToUtf8OrEmpty(const std::u16string& text);

// Whether text ends with ending (case counts).
bool EndsWith(std::u16string_view text, std::u16string_view ending);
// Decimal digits of the number.
std::u16string UInt64ToText(uint64_t value);

// The first element named name in document order, the root included: its decoded text into
// out (1, also for an empty text); 0 with out unchanged when there is none. The text form
// parses first (without judging validity); the document form searches a copy, so the caller's
// position is kept.
int XmlGetElementText(const std::u16string& xml, std::u16string_view name, std::u16string& out);
int XmlGetElementText(CXmlDocument doc, std::u16string_view name, std::u16string& out);
// The named attribute of the first element named name: the value into out, 1 when it is not
// empty; 0 with out unchanged when there is no such element.
int XmlGetAttribute(const std::u16string& xml, std::u16string_view name, std::u16string_view attribute,
                    std::u16string& out);
int XmlGetAttribute(CXmlDocument doc, std::u16string_view name, std::u16string_view attribute, std::u16string& out);

// 1 when the reply is not a valid document, or its root is velmo30 with a non-empty "error"
// attribute; else 0.
int IsErrorReply(const std::u16string& reply);

// a - b in whole seconds, truncated toward zero (both read as UTC calendar times).
int64_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b);
// "%04d-%02d-%02d %02d:%02d:%02d.000" of the local time; always 1.
int TimeStampText(time_t value, std::u16string& out);

// The computer's name as the system gives it; "" when unknown.
std::u16string LocalComputerName();
// "\\" and the computer's name with every "\\" inside it removed.
std::u16string QualifiedComputerName();

// The connector's private temporary folder for spool copies: "spool-<uid>" in the unit's
// cache folder ($CACHE_DIRECTORY, set by systemd) or else in the runtime folder
// (GetRuntimeFolder), made with mode 0700 and used only while it is a real folder of this user
// that nobody else may enter; "" otherwise.
std::u16string GetTempDirectory();
// Creates a new empty file in the private folder, named from the first three characters of the
// prefix and a unique tail (mkstemp): its path, and the open descriptor into fd; "" and fd -1
// when no file could be made.
std::u16string MakeTempFile(std::u16string_view prefix, int& fd);
// How old (seconds) a temporary copy of a kind may grow before the next copy of that kind
// removes it.
inline constexpr int64_t kTempFileAge = 3600;
// Removes the file (an empty path names none). Nothing is reported.
void RemoveFile(const std::u16string& path);
// Whether a spool datatype is EMF: the spooler's EMF datatypes carry a version behind the word.
bool IsEmfDatatype(std::u16string_view datatype);
// Deletes the files of folder whose names begin with prefix and whose age (now minus their last
// change) is above ageLimit seconds. Nothing is reported.
void DeleteOldTempFiles(std::u16string_view folder, std::u16string_view prefix, int64_t ageLimit);
void DeleteOldTempFiles(std::u16string_view folder, std::u16string_view prefix, int64_t ageLimit, time_t now);
// The file's size in bytes; 0 when it cannot be found.
uint64_t GetFileSizeByName(std::u16string_view path);
