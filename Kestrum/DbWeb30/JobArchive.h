// The job archive: spool files, their job descriptions and page images, one folder per job
// below root/year/month/day/hour. The archive writers never create the root; the folder
// levels below it are created as needed.
#pragma once

#include <string>
#include <string_view>

// The archive root: the registry value ArchivePrintDirectory when it names an existing
// folder, else programFolder/Archive when that exists, else empty (nothing is archived).
std::string GetArchiveDirectory(const std::string& programFolder);

// True for a job GUID in the form the connectors write: 8-4-4-4-12 hex digits, optionally
// in braces. Only such texts name an archive folder or a kept job outcome.
bool IsJobGuidText(std::u16string_view guid);

// The job's folder below root (created level by level), or empty when the root is missing,
// the GUID is not a job GUID, the path would leave the root or a level cannot be made.
std::string JobArchiveFolder(const std::string& root, long year, long month, long day, long hour,
                             std::u16string_view guid);

// Writes the bytes as name into the job's folder. The file appears whole or not at all: it is
// written under a temporary name and renamed over any earlier one. False when nothing was
// stored.
bool WriteArchiveBinaryFile(const std::string& root, long year, long month, long day, long hour,
                            std::u16string_view guid, std::string_view name, std::string_view bytes);
// The same for a text, stored as UTF-16 little-endian with the byte-order mark.
bool WriteArchiveTextFile(const std::string& root, long year, long month, long day, long hour,
                          std::u16string_view guid, std::string_view name, std::u16string_view text);

// The job's folder below root when it exists (nothing is created), else empty.
std::string FindJobArchiveFolder(const std::string& root, long year, long month, long day, long hour,
                                 std::u16string_view guid);
// Deletes the job's folder with everything in it; true when there was one and it is gone.
bool RemoveArchivedJob(const std::string& root, long year, long month, long day, long hour, std::u16string_view guid);
