// The job archive: spool files, their job descriptions and page images, one folder per job
// below root/year/month/day/hour. The archive writers never create the root; the folder
// levels below it are created as needed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CDbWeb30;
struct EntryRecord;
struct ServerSettings;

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
// The same with the content of the file at sourcePath, copied a block at a time.
bool CopyArchiveFile(const std::string& root, long year, long month, long day, long hour, std::u16string_view guid,
                     std::string_view name, const std::string& sourcePath);
// The same for a text, stored as UTF-16 little-endian with the byte-order mark.
bool WriteArchiveTextFile(const std::string& root, long year, long month, long day, long hour,
                          std::u16string_view guid, std::string_view name, std::u16string_view text);

// The text as it may stand in an XML element or attribute of a job description: escaped, and
// every unit that XML cannot hold at all (control characters, a lone surrogate) as U+FFFD.
std::u16string ArchiveXmlText(std::u16string_view text);

// ---- Finding an archived job ----

// The job folder below the hour folder whose info.xml names the entry (its id equal to idText
// and an md5 that the folder's spooler.spl has, letters in any case); its info.xml and
// spooler.spl paths. With the job's GUID, a job archived under another hour, or before its
// entry was logged (no info.xml yet), is found too: by its folder, which the GUID names, as
// long as an info.xml there names no other entry.
bool FindArchivedJob(const std::string& root, long year, long month, long day, long hour, std::u16string_view idText,
                     std::string& infoPath, std::string& spoolPath, std::u16string_view guid = {});

// The archived job of a logged entry: its GUID from the entry's details, its hour from the
// entry's time. A job folder found without a description gets it now, when the spool-archive
// rules cover the entry (else it counts as not archived, like any job outside those rules).
bool FindArchivedEntry(CDbWeb30& web, const EntryRecord& entry, std::string& infoPath, std::string& spoolPath);

// ---- Keeping the archive within its size ----

// One folder seen by the clean-up.
struct ArchiveFolderInfo {
  time_t Created = 0;  // the folder's last change: a job folder changes only while its upload is written
  int64_t Size = 0;    // bytes of the regular files directly in it
  std::string Path;
};

// Appends the folder and every folder below it, sub-folders before their parents; the root
// itself is not listed.
void ListArchiveFolders(const std::string& root, const std::string& folder, std::vector<ArchiveFolderInfo>& list);
int64_t SumArchiveSizes(const std::vector<ArchiveFolderInfo>& list);
// Deletes the oldest folders' files (and the folders) while the rest would still exceed the
// limit; the newest folder is never deleted. Folders without files of their own are kept.
void TrimArchive(std::vector<ArchiveFolderInfo>& list, int64_t limitMb);
// Removes the folders below the root that have no entries at all, whatever files lie beside
// them; a folder emptied by this pass goes in a later one.
void RemoveEmptyArchiveFolders(const std::string& root, const std::string& folder);

// The size limit in megabytes: the archive size the console edits with the spool-file rules,
// or MaximumSpoolerArchiveSize while the rules hold none (a size below 1).
int64_t ArchiveSizeLimitMb(const ServerSettings& settings);

// A whole clean-up pass over the root: list, trim, remove empty folders, asking `stopped`
// between the steps. Nothing without a root.
void CleanArchive(const std::string& root, int64_t limitMb, const std::function<bool()>& stopped = {});
// The trim after an upload, so that uploads between two clean-up passes cannot fill the
// disk. One runs at a time; uploads that arrive meanwhile are covered by a further run.
void TrimArchiveAfterUpload(const std::string& root, int64_t limitMb);

// The job's folder below root when it exists (nothing is created), else empty.
std::string FindJobArchiveFolder(const std::string& root, long year, long month, long day, long hour,
                                 std::u16string_view guid);
// The job folder of a logged entry: under the hour of its logged time, else under the next
// hour, where a job whose upload arrived after the hour turned is filed. Empty when neither
// exists (nothing is created).
std::string FindEntryArchiveFolder(const std::string& root, time_t logged, std::u16string_view guid);
// Deletes the job's folder with everything in it; true when there was one and it is gone.
bool RemoveArchivedJob(const std::string& root, long year, long month, long day, long hour, std::u16string_view guid);
