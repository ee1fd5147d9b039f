// The profile functions (keyed INI files) that CIniFile stands on, over plain files.
//
// Every call reads the file anew and every change rewrites it whole, so a value written by one
// call is seen by the next and others may change the file in between. A rewrite goes to a
// temporary file in the same folder that is then renamed over the old one: readers never see a
// half-written file. Calls within the process are serialised.
//
// File format: "[section]" lines, "key=value" lines, lines starting with ";" are comments.
// Sections and keys are found without regard to case (Latin, Greek and Cyrillic letters), the
// first of equal names counts, and blanks around names and values are ignored. A value read in
// single or double quotes loses them; a value that would not survive a read unchanged (blanks at
// either end, or quotes around it) is written in double quotes.
//
// Files are read as UTF-16LE (with its byte-order mark), UTF-8 (with or without one) or, when
// not valid UTF-8, as ANSI text; changed files are written back as UTF-16LE when they were, else
// as UTF-8 (keeping a byte-order mark), with the line ends they had ("\n" for new files).
// Paths are UTF-16; "\" separators are taken as "/". An empty path names no file.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The value of the key, unquoted; nothing when the file, the section or the key is missing.
std::optional<std::u16string> ProfileReadString(const std::u16string& path, const std::u16string& section,
                                                const std::u16string& key);

// Sets the key to the value, adding the section and the key when missing (the file too).
// value null: removes the key. key null: removes the whole section. Refuses (false) names or
// values that would change the file's structure: line breaks and NULs anywhere, "]" in a
// section, "=" in a key or a key starting with "[" or ";", or an empty key. False also when
// the file cannot be read or written.
bool ProfileWriteString(const std::u16string& path, const std::u16string& section, const char16_t* key,
                        const char16_t* value);

// The lines of the section as "key=value" (values as written, quotes kept), comments and blank
// lines left out; nothing when the section is missing.
std::optional<std::vector<std::u16string>> ProfileReadSection(const std::u16string& path,
                                                              const std::u16string& section);

// Replaces the keys of the section (added when missing) by the lines; empty lines are skipped.
// The same refusals as ProfileWriteString apply to each line.
bool ProfileWriteSection(const std::u16string& path, const std::u16string& section,
                         const std::vector<std::u16string>& lines);

// The section names in file order.
std::vector<std::u16string> ProfileSectionNames(const std::u16string& path);

// Comparison of section and key names without regard to case.
bool ProfileNamesEqual(const std::u16string& a, const std::u16string& b);
