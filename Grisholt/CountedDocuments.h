// The documents of a job as its device prints them, kept from the job's count for the reports
// that follow it (its page images and coverage), so that they picture and measure what was
// counted and charged rather than the documents as they were submitted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CountedDocuments {
 public:
  struct Document {
    std::u16string path;  // a file of the connector's private temporary folder
    int32_t pages = 0;    // what the count found in it
    // The sheet it was counted on (Quorreth::SetQueueSheet), in tenths of a millimetre: its
    // page images are made on the same, so that they picture what was counted and the
    // converter can take that count for them.
    int32_t sheetWidth = 0, sheetLength = 0;
  };

  CountedDocuments() = default;
  // Deletes the files still kept.
  ~CountedDocuments() { Clear(); }
  CountedDocuments(const CountedDocuments&) = delete;
  CountedDocuments& operator=(const CountedDocuments&) = delete;
  CountedDocuments(CountedDocuments&& other) noexcept : documents_(std::move(other.documents_)) { other.documents_.clear(); }
  CountedDocuments& operator=(CountedDocuments&& other) noexcept;

  // Keeps the file (renamed under a name of its own kind, "CNT", so that the age-based clean-up
  // of the recount's copies leaves it alone while the job waits) with what its count found and
  // the sheet it was counted on; the file is deleted when it cannot be kept.
  void Keep(const std::u16string& path, int32_t pages, int32_t sheetWidth = 0, int32_t sheetLength = 0);
  // Deletes every kept file.
  void Clear();
  bool empty() const { return documents_.empty(); }
  const std::vector<Document>& documents() const { return documents_; }

 private:
  std::vector<Document> documents_;
};
