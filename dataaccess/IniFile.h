// Keyed INI file, read and written key by key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// One named INI file, reached through the profile functions (PrivateProfile.h): no copy of the
// file is kept, every call goes to the file. Sections and keys are compared without regard to
// case. A null section or key makes every reader answer its default (or an empty text, or 0)
// and every writer answer 0 without touching the file; writers answer non-zero on success.
// Nothing throws.
//
// Buffer forms take a char16_t buffer and its size in characters; lists are zero-separated
// strings ended by one more zero.
class CIniFile {
 public:
  // For ForEachListItem: 0 stops the walk.
  using ListItemCallback = int (*)(const char16_t* item, void* userData);

  CIniFile() noexcept;  // no path
  explicit CIniFile(const char16_t* path);
  virtual ~CIniFile();

  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // A path replaces the old one; null empties it (every call then works on an empty file name:
  // readers answer defaults, writers 0).
  void SetPathName(const char16_t* path);
  std::u16string GetPathName() const;
  // Copies at most size - 1 characters and a terminating zero; returns the characters copied.
  int GetPathName(char16_t* buffer, int size) const;

  // The value, or the default (null: empty) when the key is missing.
  std::u16string GetString(const char16_t* section, const char16_t* key, const char16_t* def = nullptr) const;
  // Copies at most size - 1 characters and a zero; returns the count copied. No buffer: the
  // value's length.
  int GetString(const char16_t* section, const char16_t* key, char16_t* buffer, int size,
                const char16_t* def = nullptr) const;
  // The first 64 characters parsed by the strtoul rules, with a 32-bit result, in base 2, 8 or
  // 16 (any other base is 10); the default when the value is empty or missing. Text without
  // digits gives 0, not the default.
  unsigned GetUInt(const char16_t* section, const char16_t* key, unsigned def, int base = 10) const;
  // The same parsing, read as signed.
  int GetInt(const char16_t* section, const char16_t* key, int def, int base = 10) const;
  // Empty: the default; "true" or "yes" (any case): true; otherwise a number other than 0.
  bool GetBool(const char16_t* section, const char16_t* key, bool def) const;
  // strtod rules with "." as the decimal point; empty: the default.
  double GetDouble(const char16_t* section, const char16_t* key, double def) const;
  // The first character; empty: the default.
  char16_t GetChar(const char16_t* section, const char16_t* key, char16_t def) const;
  // The value as hexadecimal pairs: copies the bytes from the byte offset on, at most size,
  // and returns how many; 0 when a character is not a hexadecimal digit or the offset lies past
  // the end. No buffer: the bytes available from the offset.
  int GetHexBytes(const char16_t* section, const char16_t* key, uint8_t* buffer, int size, int offset = 0) const;
  // Exactly 16 hexadecimal digits, lowest byte first; anything else gives the default.
  uint64_t GetHexUInt64(const char16_t* section, const char16_t* key, uint64_t def) const;
  // Exactly 32 hexadecimal digits in byte order; anything else gives the default.
  std::array<uint8_t, 16> GetHexBytes16(const char16_t* section, const char16_t* key,
                                        const std::array<uint8_t, 16>& def) const;
  // The value split at each separator (null: ","; empty: the value stays whole), pieces
  // trimmed of blanks when asked, empty pieces left out. Whole pieces are stored while they
  // fit; returns the characters used, the final zero included. No buffer: the size needed.
  int GetList(const char16_t* section, const char16_t* key, char16_t* buffer, int size,
              const char16_t* separator = nullptr, bool trim = false) const;

  bool HasKey(const char16_t* section, const char16_t* key) const;
  bool HasSection(const char16_t* section) const;
  // The section's "key=value" lines as a list; returns the characters stored before the final
  // zero (a list cut to the size ends with two zeros). No buffer: that count for the whole
  // list, plus 2.
  int GetSectionText(const char16_t* section, char16_t* buffer, int size) const;
  // The section's key names as a list, stored as GetList stores its pieces.
  int ListKeys(const char16_t* section, char16_t* buffer, int size) const;
  // The section names as a list, as GetSectionText stores its lines.
  int ListSections(char16_t* buffer, int size) const;

  // Writes the key (null value: an empty text; the key stays present).
  int WriteString(const char16_t* section, const char16_t* key, const char16_t* value);
  // The old value followed by the text; no text: 0.
  int AppendString(const char16_t* section, const char16_t* key, const char16_t* text);
  // Base 2: binary digits; 8: "%o"; 16: "%X"; otherwise "%d" ("%u" for WriteUInt).
  int WriteInt(const char16_t* section, const char16_t* key, int value, int base = 10);
  int WriteUInt(const char16_t* section, const char16_t* key, unsigned value, int base = 10);
  // Reads in the base (empty: 0), adds, writes back in the same base.
  int AddToInt(const char16_t* section, const char16_t* key, int increment, int base = 10);
  int AddToUInt(const char16_t* section, const char16_t* key, unsigned increment, int base = 10);
  // 1 or 0.
  int WriteBool(const char16_t* section, const char16_t* key, bool value);
  int ToggleBool(const char16_t* section, const char16_t* key);
  // "%f", or with that many decimals when above 0.
  int WriteDouble(const char16_t* section, const char16_t* key, double value, int decimals = 0);
  int AddToDouble(const char16_t* section, const char16_t* key, double increment, int decimals = 0);
  int WriteChar(const char16_t* section, const char16_t* key, char16_t value);
  // "%02X" per byte; no bytes: 0.
  int WriteHexBytes(const char16_t* section, const char16_t* key, const uint8_t* bytes, int count);
  int AppendHexBytes(const char16_t* section, const char16_t* key, const uint8_t* bytes, int count);
  int WriteHexUInt64(const char16_t* section, const char16_t* key, uint64_t value);
  int WriteHexBytes16(const char16_t* section, const char16_t* key, const std::array<uint8_t, 16>& value);

  // Refuse (0) when a name is missing, source and target are the same key or section, the
  // source is absent, or refuseIfPresent is set and the target exists.
  int CopyKey(const char16_t* section, const char16_t* key, const char16_t* targetSection,
              const char16_t* targetKey, bool refuseIfPresent);
  int MoveKey(const char16_t* section, const char16_t* key, const char16_t* targetSection,
              const char16_t* targetKey, bool refuseIfPresent);
  // The target section is replaced by the source's lines.
  int CopySection(const char16_t* section, const char16_t* targetSection, bool refuseIfPresent);
  int MoveSection(const char16_t* section, const char16_t* targetSection, bool refuseIfPresent);
  int DeleteKey(const char16_t* section, const char16_t* key);
  int DeleteSection(const char16_t* section);

  // Calls back for each string of a zero-separated list. 1 when the list ended, 0 when the
  // callback answered 0 or there is no list or no callback.
  static int ForEachListItem(const char16_t* list, ListItemCallback callback, void* userData);

 private:
  std::optional<std::u16string> Read(const char16_t* section, const char16_t* key) const;
  // The first 64 characters of the value; nothing when it is missing or empty.
  std::optional<std::u16string> ReadNumberText(const char16_t* section, const char16_t* key) const;
  int Write(const char16_t* section, const char16_t* key, const std::u16string& value);

  std::optional<std::u16string> path_;  // none until a path is given
};
