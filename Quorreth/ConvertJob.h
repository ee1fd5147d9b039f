// One job of the converter: the paths of its files and its settings, the kind of work its name
// asks for, and the marker that closes it.
//
// The converter's folder holds "log.txt" and the folders "in" (spool files and their
// companions, written by the connector), "out" (results and markers, read by the connector)
// and "temp" (renderings of the job in progress).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorreth/ConvertSettings.h"
#include "Quorreth/SpoolFormat.h"

enum class ConvertJobKind {
  None,            // no work, no marker
  Conversion,      // "CNV": page count and paper size, with Type >= 1 page images, >= 2 coverage
  PreCalculation,  // "PRE": page count, paper size and colour coverage
  Transform,       // "TFM", or any other name when WMEnable or GrayEnable is on
};

// Whether the file name (no folder) is a companion of a job (its INI file, its watermark text):
// it contains ".ini" or ".txt" anywhere.
bool IsCompanionFileName(std::string_view name);

// Whether the file name may name a job's spool file at all: 1 to 200 characters of ASCII
// letters, digits, ".", "-", "_", "{" and "}", not starting with ".". The connector's names
// (prefix, hexadecimal digits, ".tmp") pass; anything that could reach another folder or
// hide from a listing does not.
bool IsJobFileNameShape(std::string_view name);

// Removes the folder and everything in it without following a symbolic link anywhere.
void RemoveFolderTree(const std::string& folder);

// Writes the file `name` of the folder whole or not at all: the data goes into a new file
// aside (created exclusively, so no link is followed) that is then renamed over the name, so
// a reader never sees a part and a link planted under the name is replaced, not written
// through. Mode 0640: the connector reads through the folder's group.
bool WriteFileAtomically(const std::string& folder, const std::string& name, std::string_view data);
// The same with the data written by `fill` into the descriptor it is given; false from it
// leaves nothing.
bool WriteFileAtomicallyWith(const std::string& folder, const std::string& name, const std::function<bool(int)>& fill);

// Copies `length` bytes of the file `from` starting at `offset` (UINT64_MAX: up to its end) to
// the end of `to`, a piece at a time. False on a read or write error, or when `from` ends
// before `length` bytes.
bool CopyFileBytes(int from, uint64_t offset, uint64_t length, int to);

// The text after the last "/".
std::string GetFileNamePart(std::string_view path);

// The suffix of the answer that says why a pre-calculation failed.
inline constexpr char kCountFailureSuffix[] = "_countfailure.txt";

class CConvertJob {
 public:
  // The job of the spool file at inPath (a file in programFolder + "/in"): reads the
  // service-wide settings (ConverterSettingsPath), then inPath + ".ini".
  CConvertJob(std::string programFolder, std::string inPath);
  // The service-wide settings alone, for the clean-up.
  explicit CConvertJob(std::string programFolder);

  ~CConvertJob();

  CConvertJob(const CConvertJob&) = delete;
  CConvertJob& operator=(const CConvertJob&) = delete;

  // The kind of work: by the name's prefix ("CNV", "PRE", "TFM", compared with case), else
  // Transform when WMEnable or GrayEnable is on, else None.
  ConvertJobKind Kind() const;
  // Whether a file of that name is a page-image job ("CNV"): work no printer waits for.
  static bool IsConversionName(std::string_view name) { return name.starts_with("CNV"); }

  // The markers, each written last and appearing whole (an existing one is replaced), holding
  // its text without a line end.
  // Conversion: "<name>_done", "done" on success, "error" otherwise (the connector looks only
  // at the name, and must not wait out its time for a job that has failed).
  bool WriteDoneMarker(bool success) const;
  // Pre-calculation: "<name>_pre_done_ok" with "pre done", or "<name>_pre_done_error" with
  // "pre error".
  bool WritePreMarker(bool success) const;
  // Transform: "<name>_transform_done_ok" with "transform done", or
  // "<name>_transform_done_error" with "transform error".
  bool WriteTransformMarker(bool success) const;

  // Opens the spool file for reading without following a link; -1 when it is missing or not a
  // regular file. The caller closes the descriptor.
  int OpenInFile() const;

  // The job's private work folder "temp/<name>.XXXXXX" (mode 0700), made empty: every file of
  // the job's interpreter runs lives in it, and nothing else does. False when it can't be made.
  // It is removed with the job (RemoveWorkFolder, or the destructor), with the data folder.
  bool MakeWorkFolder();
  void RemoveWorkFolder();
  // Empty until made.
  const std::string& WorkFolder() const { return workFolder_; }
  // A second folder of the job's own beside the work folder (mode 0700), which no run may write
  // in: the copy of a wrapped document's body lives there, so a run cannot swap the body the
  // later runs read. Empty until made; removed with the work folder.
  bool MakeDataFolder();
  const std::string& DataFolder() const { return dataFolder_; }

  // A result file "<name><suffix>" in the out folder, written whole (WriteFileAtomically).
  bool WriteResult(std::string_view suffix, std::string_view data) const;
  // The same with the data written by `fill` (WriteFileAtomicallyWith).
  bool WriteResultWith(std::string_view suffix, const std::function<bool(int)>& fill) const;
  // A finished file of the work folder moved into the out folder as "<name><suffix>" (copied
  // whole when the two folders lie on different file systems).
  bool PublishResult(const std::string& workFile, std::string_view suffix) const;

  // The page count found by the pre-calculation (copies not included); -1 while not counted,
  // 0 when the count failed (the document is then not rendered).
  int KnownPageCount() const { return knownPageCount_; }
  void SetKnownPageCount(int pages) { knownPageCount_ = pages; }

  // The colour coverage file's text when the pre-calculation's pass measured it already;
  // empty otherwise.
  const std::string& MeasuredCoverage() const { return measuredCoverage_; }
  void SetMeasuredCoverage(std::string text) { measuredCoverage_ = std::move(text); }


  // The sections of the document the counting and rendering runs read, each with the file
  // that holds its data alone: the spool file itself when it is one section from its first
  // byte to its last, else a copy in the data folder. Empty until the steps have settled
  // them; cleared with the work folder.
  struct DataSection {
    std::string path;
    SpoolSection section;
  };
  const std::vector<DataSection>& Sections() const { return sections_; }
  void SetSections(std::vector<DataSection> sections) { sections_ = std::move(sections); }

  // Why the job's work failed, in a few words for an administrator ("a section in PCL, and no
  // PCL interpreter is installed"); the first reason noted stands. Empty while none is.
  void NoteFailure(std::string reason) {
    if (failure_.empty()) failure_ = std::move(reason);
  }
  const std::string& Failure() const { return failure_; }
  // The answer of a failed pre-calculation: "<name>_countfailure.txt" in the out folder,
  // holding the reason (or a general one) without a line end, written before the marker.
  bool WriteFailure() const;

  const std::string& ProgramFolder() const { return programFolder_; }
  const std::string& InPath() const { return inPath_; }
  const std::string& InFolder() const { return inFolder_; }
  const std::string& OutFolder() const { return outFolder_; }
  const std::string& TempFolder() const { return tempFolder_; }
  const std::string& Name() const { return name_; }
  const std::string& PagesCountPath() const { return pagesCountPath_; }
  const std::string& ColorCoveragePath() const { return colorCoveragePath_; }
  const std::string& PaperSizePath() const { return paperSizePath_; }
  const ConvertSettings& Settings() const { return settings_; }

 private:
  bool WriteMarker(std::string_view suffix, std::string_view text) const;

  std::string programFolder_;
  std::string inPath_;  // empty for the clean-up's record
  std::string inFolder_, outFolder_, tempFolder_;
  std::string name_;  // the spool file's name without the folder
  std::string pagesCountPath_, colorCoveragePath_, paperSizePath_;
  std::string workFolder_;  // empty until made
  std::string dataFolder_;  // empty until made
  std::vector<DataSection> sections_;
  std::string measuredCoverage_;
  std::string failure_;
  int knownPageCount_ = -1;
  ConvertSettings settings_;
};
