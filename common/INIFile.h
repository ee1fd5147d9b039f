// The small INI model that holds the server's translation table: a file of sections, each a
// set of key = value settings. Section names and keys are matched after lower-casing the
// letters A to Z only, so names that differ in the case of another letter stay different.
//
// The text form: lines end at CR LF (a lone CR or LF is part of the line); "[name]" opens a
// section; "key=value" inside a section sets a value, the key ending at the first "=". There
// is no comment syntax: lines before the first section, lines without "=" and lines that
// begin with "=" are skipped. A repeated key keeps the key text of its first line and the
// value of its last; a repeated section continues the first one.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/TextCodec.h"

class CINISetting {
 public:
  // The key as given; the value starts empty.
  explicit CINISetting(std::u16string key);
  virtual ~CINISetting();

  CINISetting(const CINISetting&) = delete;
  CINISetting& operator=(const CINISetting&) = delete;

  const std::u16string& key() const { return key_; }
  const std::u16string& value() const { return value_; }

  // The value, or defaultText when the value is empty.
  std::u16string GetValue(std::u16string_view defaultText) const;
  void SetValue(std::u16string_view text);

 private:
  std::u16string key_;    // as first written, trimmed of blanks and tabs
  std::u16string value_;  // trimmed of blanks and tabs
};

class CINISection {
 public:
  // Settings by lower-cased key.
  using SettingMap = std::map<std::u16string, std::unique_ptr<CINISetting>>;

  explicit CINISection(std::u16string name);
  virtual ~CINISection();

  CINISection(const CINISection&) = delete;
  CINISection& operator=(const CINISection&) = delete;

  const std::u16string& name() const { return name_; }
  const SettingMap& settings() const { return settings_; }

  bool HasKey(std::u16string_view key) const;
  // The setting of the key, or nullptr. With create set, a missing setting is made with the
  // key as given and an empty value.
  CINISetting* GetSetting(std::u16string_view key, bool create = false);
  const CINISetting* GetSetting(std::u16string_view key) const;

 private:
  std::u16string name_;   // as written, trimmed of blanks and tabs
  SettingMap settings_;   // owned
};

class CINIFile {
 public:
  // Sections by lower-cased name.
  using SectionMap = std::map<std::u16string, std::unique_ptr<CINISection>>;

  CINIFile();
  virtual ~CINIFile();

  CINIFile(const CINIFile&) = delete;
  CINIFile& operator=(const CINIFile&) = delete;
  CINIFile(CINIFile&&) = default;
  CINIFile& operator=(CINIFile&&) = default;

  // Decodes the bytes (the encoding of their byte-order mark, else defaultEncoding) and adds
  // their sections and settings to those already held. False, with nothing added, only when
  // the bytes cannot be decoded; malformed lines are skipped silently.
  bool Parse(const void* bytes, size_t count, TextEncoding defaultEncoding);
  bool Parse(std::string_view bytes, TextEncoding defaultEncoding);

  bool HasSection(std::u16string_view name) const;
  // The section of the name, or nullptr. With create set, a missing section is made under the
  // name as given.
  CINISection* GetSection(std::u16string_view name, bool create = false);
  const CINISection* GetSection(std::u16string_view name) const;

  // The encoding found by the last Parse.
  const TextEncodingInfo& encoding() const { return encoding_; }
  const SectionMap& sections() const { return sections_; }

 private:
  TextEncodingInfo encoding_;
  SectionMap sections_;  // owned
};
