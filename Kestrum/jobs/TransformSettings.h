// The transformation rules: which jobs the connector changes or records on their way to the
// printer, in five categories (page images, spool files, watermarks, redirects, grey
// printing), each with a switch and an ordered list of rules, and the rules document, the one
// text form in which they are stored (SettingsBig key "Transform"), shown in the console and
// sent back by it.
//
// The document is five section elements one after the other, no root element, no XML
// declaration, each line ended by one LF:
//   <TransfImages> <ImagesIsSave>..</ImagesIsSave> <TransfImage>..</TransfImage>* </TransfImages>
//   <TransfSpoolers> <SpoolerIsSave/> <SpoolerArchiveSize/> <SpoolerArchivePath/> <TransfSpooler>* ...
//   <TransfWatermarks> <WatermarkEnable/> <TransfWatermark>* ...
//   <TransfRedirects> <RedirectEnable/> <TransfRedirect>* ...
//   <TransfGrays> <GrayEnable/> <TransfGray>* ...
// Texts in it are XML text as the console writes them: they are stored and written back as
// held, entity references included. The loader reads by searching for tags, so elements may
// stand anywhere and in any order, and the whole may be wrapped in other elements.
//
// A record is a plain value. Readers of the server's rules hold an immutable snapshot: the
// settings update builds a new record and replaces the shared one whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The binding and condition every rule ends with:
//   ObjectType: 0 every job, 1 printer, 2 user, 3 computer, 4 group; ObjectID 0: any of that kind.
//   Relation 9..18 compares a job property with Value (9 fewer pages than Value, 10 more...).

// A grey-printing or spool-file rule.
struct TransfItem {
  int32_t ObjectType = 0;
  int32_t ObjectID = 0;
  int32_t Relation = 10;
  std::u16string Value = u"0";

  friend bool operator==(const TransfItem&, const TransfItem&) = default;
};

// A page-image rule.
struct TransfImage {
  int32_t ImagesType = 0;                  // 0 JPEG, 1 GIF, 2 PNG
  int32_t ImagesSavePagesMaxCount = 5;     // pages imaged, from the first
  int32_t ImagesSaveLongPixelLength = 150; // pixels on the longer side
  int32_t ObjectType = 0;
  int32_t ObjectID = 0;
  int32_t Relation = 10;
  std::u16string Value = u"0";

  friend bool operator==(const TransfImage&, const TransfImage&) = default;
};

// A watermark rule.
struct TransfWatermark {
  std::u16string WMText = u"User - %U, Printer - %P, Computer - %C";  // tokens expanded per job
  std::u16string WMGrayLevel = u"0.7";       // "0.1" .. "1.0"
  int32_t WMFontSize = 12;
  std::u16string WMFontType = u"Helvetica";  // Courier, Helvetica, Times or Arial
  int32_t WMBottomOffset = 20;
  int32_t WMLeftOffset = 20;
  int32_t ObjectType = 0;
  int32_t ObjectID = 0;
  int32_t Relation = 10;
  std::u16string Value = u"0";

  friend bool operator==(const TransfWatermark&, const TransfWatermark&) = default;
};

// A redirect rule: jobs of PrinterFromID (on print server PrintServerID) go to PrinterToID.
struct TransfRedirect {
  int32_t PrintServerID = 0;
  int32_t PrinterFromID = 0;
  int32_t PrinterToID = 0;
  int32_t ObjectType = 0;
  int32_t ObjectID = 0;
  int32_t Relation = 10;
  std::u16string Value = u"0";

  friend bool operator==(const TransfRedirect&, const TransfRedirect&) = default;
};

struct TransformSettings {
  // Every field at its default; SpoolerArchivePath is the program folder's "Archive".
  TransformSettings();

  int32_t WatermarkEnable = 0;
  std::vector<TransfWatermark> TransfWatermarks;
  int32_t RedirectEnable = 0;
  std::vector<TransfRedirect> TransfRedirects;
  int32_t ImagesIsSave = 0;
  std::vector<TransfImage> TransfImages;
  int32_t SpoolerIsSave = 0;
  int32_t SpoolerArchiveSize = 250;   // megabytes, as edited in the console
  std::u16string SpoolerArchivePath;  // as edited in the console
  std::vector<TransfItem> TransfSpoolers;
  int32_t GrayEnable = 0;
  std::vector<TransfItem> TransfGrays;

  // The check of a document posted by the console before it is loaded: the empty text when
  // it passes, else the text of its first fault (TransformValidation.h). Looks at no record.
  static std::u16string ValidateTransformSettings(std::u16string_view text);

  friend bool operator==(const TransformSettings&, const TransformSettings&) = default;
};

// Replaces every field of settings from the document. Never fails: a missing, empty,
// non-numeric or out-of-range value takes its fallback; an empty rule element is passed over.
void LoadTransformSettings(TransformSettings& settings, std::u16string_view text);
// The document of the record, byte for byte as described above.
std::u16string SaveTransformSettings(const TransformSettings& settings);

// The per-rule readers: fill a record from the text between the tags of one rule element,
// then replace each field that fails its load check by its fallback. ReadTransfItem serves
// both grey-printing and spool-file rules.
void ReadTransfItem(TransfItem& item, std::u16string_view text);
void ReadTransfImage(TransfImage& item, std::u16string_view text);
void ReadTransfWatermark(TransfWatermark& item, std::u16string_view text);
void ReadTransfRedirect(TransfRedirect& item, std::u16string_view text);

// The per-rule writers: the whole rule element, one line per field. elementName of
// WriteTransfItem is "TransfGray" or "TransfSpooler".
std::u16string WriteTransfItem(const TransfItem& item, std::u16string_view elementName);
std::u16string WriteTransfImage(const TransfImage& item);
std::u16string WriteTransfWatermark(const TransfWatermark& item);
std::u16string WriteTransfRedirect(const TransfRedirect& item);

// The settings that held the rules before the rules document existed.
struct LegacyTransformValues {
  int32_t ImagesIsSave = 0;
  int32_t ImagesType = 0;
  int32_t ImagesSavePagesMaxCount = 5;
  int32_t ImagesSaveLongPixelLength = 150;
  int32_t WMEnable = 0;
  std::u16string WMText;  // plain text
  std::u16string WMGrayLevel;
  int32_t WMFontSize = 12;
  std::u16string WMFontType;
  int32_t WMBottomOffset = 20;
  int32_t WMLeftOffset = 20;
  int32_t SpoolerIsSave = 0;
  int32_t MaximumSpoolerArchiveSize = 250;
};

// The document loaded when the settings table holds no "Transform": one page-image rule
// while ImagesIsSave is on and one watermark rule while WMEnable is on (each for every job of
// more than 0 pages), no other rules, redirects and grey printing off, the program folder's
// "Archive" as the archive path. Creating that folder is the caller's.
std::u16string LegacyTransformDocument(const LegacyTransformValues& values);

// The document the settings record starts from before the stored one is loaded: one page-image,
// one watermark, one redirect and one spool-file rule, every switch off.
std::u16string BuiltInTransformDocument();
