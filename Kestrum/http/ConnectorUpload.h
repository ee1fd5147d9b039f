// The body of a connector's document post, decoded while it arrives: the form field
// "<command>30" holds the XML message with every UTF-16 unit written as "\u" and four hex
// digits, six bytes a unit. Held whole, such a body costs several times its size on its way to
// the handler; here only the decoded document is kept, and the base64 content of its first
// "Spooler" element goes decoded into a file instead.
//
// The document comes out as the handler's own decoding would give it from the field (URL
// decoding, UTF-8, then the "\u" escapes), except for the spool data, which ends at the first
// markup inside the element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "httpcore/HttpContext.h"

// Makes a file for one request's spool data, mode 0600, in the server's private upload folder
// (a folder of mode 0700 made once per process below $TMPDIR, or /tmp); path gets its name.
// The file descriptor, or -1.
int OpenUploadFile(std::string& path);

class CConnectorUpload {
 public:
  // field: the form field that holds the document. spoolFd: the file (open for writing, at
  // its start) that takes the decoded spool data; -1 leaves the Spooler element in the
  // document. The caller keeps the file descriptor.
  CConnectorUpload(std::string field, int spoolFd, size_t maxFields);
  CConnectorUpload(const CConnectorUpload&) = delete;
  CConnectorUpload& operator=(const CConnectorUpload&) = delete;

  void Feed(const char* data, size_t size);
  // Ends the body. False when the spool file could not be written.
  bool Finish();

  // True when the body held the field.
  bool HasDocument() const { return hasDocument_; }
  // The decoded document (empty when the field is missing or its text is not UTF-8).
  std::u16string TakeDocument() { return std::move(document_); }
  // Units of the document so far: the memory the request holds grows with it.
  size_t DocumentUnits() const { return document_.size(); }
  // True when a Spooler element's content went to the file (the element stays, empty).
  bool SpoolTaken() const { return spoolTaken_; }
  uint64_t SpoolBytes() const { return spoolBytes_; }
  // The other form fields, undecoded, as ParseFormParams keeps them.
  HttpTextMap& Fields() { return fields_; }

 private:
  // Keeps the field just read (name_ and value_), the last value of a name winning.
  void StoreField();
  void FormByte(char c);
  void StartDocument();
  void EndDocument();
  void UrlByte(char c);
  void DecodedByte(unsigned char c);
  void UnescapeByte(char c);
  void EndPiece();
  void Unit(char16_t u);
  void TagEnded();
  void SpoolUnit(char16_t u);
  void Base64Char(char16_t u);
  void FlushSpool();

  const std::string field_;
  const int spoolFd_;
  const size_t maxFields_;
  HttpTextMap fields_;

  // Form level.
  enum class FormState { kName, kValue, kDocument } form_ = FormState::kName;
  std::string name_;
  bool nameTooLong_ = false;  // longer than any field we look for; the pair is kept as sent
  std::string value_;
  bool hasDocument_ = false;

  // URL decoding ("+" to blank, %XX): the bytes after a "%" until it is decided.
  char escape_[2] = {};
  int escapeHeld_ = -1;  // -1: no "%" pending
  bool cut_ = false;     // a NUL ended the text, as the conversion would cut it
  bool invalid_ = false; // the text is not UTF-8: the field counts as empty
  int utf8Needed_ = 0;   // continuation bytes still to come
  unsigned char utf8Lead_ = 0;
  bool utf8Second_ = false;

  // The "\u" escapes: the piece between two separators (only a piece of four hex digits is a
  // unit; nothing at all comes out of a text without a separator).
  char piece_[4] = {};
  size_t pieceLength_ = 0;
  bool backslash_ = false;
  bool separatorSeen_ = false;

  // The document and the Spooler element.
  std::u16string document_;
  std::u16string tag_;  // a tag being read, from its "<"
  bool inTag_ = false;
  bool inSpool_ = false;
  bool spoolTaken_ = false;
  std::u16string entity_;  // "&..." inside the spool data
  bool inEntity_ = false;
  uint32_t bits_ = 0;
  int bitCount_ = 0;
  bool padded_ = false;  // "=" ends the base64 data
  std::vector<char> out_;
  uint64_t spoolBytes_ = 0;
  bool writeFailed_ = false;
};
