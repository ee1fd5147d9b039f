// Where a download's text goes while it is made: a string (the reply text of the API call), or
// a private temporary file that the HTTP layer then sends piece by piece, so that the memory an
// export takes does not grow with the rows it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CExportSink {
 public:
  virtual ~CExportSink() = default;
  // Appends text; the export's document is the concatenation of every call.
  virtual void Write(std::u16string_view text) = 0;
};

// Collects the document as one text.
class CTextExportSink : public CExportSink {
 public:
  void Write(std::u16string_view text) override { text_ += text; }
  // The document; the sink is empty afterwards.
  std::u16string Take() { return std::move(text_); }

 private:
  std::u16string text_;
};

// Writes the document as UTF-8 into an unnamed temporary file: O_TMPFILE, else a file made in
// a private 0700 folder and unlinked at once; either way no other process can open it by name
// and it vanishes with its last descriptor. Text is held back until a piece is full, so at most
// one piece is in memory.
class CFileExportSink : public CExportSink {
 public:
  // folder: where the file is made (the system's temporary folder when empty).
  explicit CFileExportSink(std::string folder = {});
  ~CFileExportSink() override;
  CFileExportSink(const CFileExportSink&) = delete;
  CFileExportSink& operator=(const CFileExportSink&) = delete;

  // Makes the file; false when none could be made.
  bool Open();
  void Write(std::u16string_view text) override;
  // Drops what was written so far; the document starts again, empty.
  void Restart();
  // Writes what is held back and rewinds the file: true with its size, false when the text was
  // not valid UTF-16 or the file could not be written (the sink is spent either way).
  bool Finish(uint64_t& size);
  // The open file, now the caller's to close; -1 when there is none.
  int Release();

  // Units of UTF-16 held back before they are converted and written.
  static constexpr size_t kPieceUnits = 32 * 1024;

 private:
  void Flush(bool last);

  std::string folder_;
  int fd_ = -1;
  bool failed_ = false;    // a conversion or write failed: the document is lost
  uint64_t written_ = 0;   // bytes in the file
  std::u16string pending_; // text not yet in the file
};
