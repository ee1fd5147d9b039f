// A held job's spool data as the job threads use it: opened through the spooler (never from the
// spool folder), the device settings read out of EMF spool data, copies in the connector's
// private temporary folder, the spool folder, the two keys by which the connector knows spool
// files again (the size and the MD5), and the qualified user name of the job messages.
#pragma once

#include "platform/spooler/Spooler.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A job's spool data open for reading; null when not open. Closed when reset or destroyed.
using SpoolDataHandle = std::unique_ptr<SpoolDataReader>;

// The spooler's folder of spool files.
std::u16string GetDefaultSpoolDirectory();

// The spool data of job `jobId` of the printer; null when the spooler refuses.
SpoolDataHandle OpenJobForRead(const std::u16string& printerName, uint32_t jobId);

// As OpenJobForRead, positioned on the first record after the EMF header; null when the data
// does not begin with an EMF spool header (version 0x00010000, header size at least 16).
SpoolDataHandle OpenEmfJobForRead(const std::u16string& printerName, uint32_t jobId);

// Reads the records of EMF spool data up to its device-settings record (type 3), at most 50:
// 1 with that record's data in buffer; 0 with buffer emptied when there is none, a record is
// not a spool record (type 0 or above 21, size 0) or the data ends or fails first.
int ReadSpoolDevmode(SpoolDataHandle& handle, std::vector<uint8_t>& buffer);

void CloseJobRead(SpoolDataHandle& handle);

// Copies the rest of the spool data into a new file of the private temporary folder named from
// the prefix's first three characters: its full path, or "" when the handle is not open, no data
// came, a read or a write failed. Only a read that returns no data ends the copy (a short read is
// not the end). No file is made before the first data came; the file of a copy that failed later
// stays for the age-based clean-up.
std::u16string CopySpoolToTempFile(SpoolDataHandle& handle, const std::u16string& prefix);

// The file's size in bytes as decimal text; "0" when there is no such file.
std::u16string SpoolFileSizeKey(const std::u16string& path);

// The MD5 cache of one watcher: spool file path to its MD5 (lower-case hex), guarded by the
// watcher's lock (the CGlobalMutexLock of the printer's name followed by "_MD5").
struct SpoolMd5Cache {
  std::u16string lockName;  // PrinterName + "_MD5"
  std::map<std::u16string, std::u16string> entries;
};

// The MD5 of the file's content, computed once per path and kept in the cache (about 300
// paths); "" when the file is missing or cannot be read (nothing is cached then).
std::u16string SpoolFileMd5(SpoolMd5Cache& cache, const std::u16string& path);

// The user as the job messages name it: this computer's name and the user ("\\HOST\user").
std::u16string QualifyUserName(const std::u16string& user);
