// A job's transformation instructions, as the server's preprocess answer gives them: watermark,
// grey printing, redirection, page images and the upload of the spool file. Each job record
// owns one; copies go by value to the converter hand-off and the page images.
#pragma once

#include <cstdint>
#include <string>

struct JobTransform {
  int32_t WMEnable = 0;                      // a watermark is asked
  std::u16string WMText = u"Watermark is here";
  std::u16string WMGrayLevel = u"0.7";       // "0.1" ... "1.0"
  int32_t WMFontSize = 12;                   // 3 to 100
  std::u16string WMFontType = u"Helvetica";  // Courier, Helvetica, Times or Arial
  int32_t WMBottomOffset = 10;
  int32_t WMLeftOffset = 10;
  int32_t RedirectEnable = 0;                // print on RedirectPrinter instead
  std::u16string RedirectPrinter;
  int32_t ImagesEnable = 0;                  // send page images
  int32_t ImagesType = 0;                    // 0 JPEG, 1 GIF, 2 PNG
  int32_t ImagesSavePagesMaxCount = 5;       // pages that get an image, 1 to 20
  int32_t ImagesSaveLongPixelLength = 150;   // long side of an image in pixels, 20 to 1000
  int32_t SpoolerEnable = 0;                 // upload the spool file
  int32_t GrayEnable = 0;                    // print in grey

  bool operator==(const JobTransform&) const = default;
};

// Fills the record from the text between "<preprocess>" and "</preprocess" of the answer. The
// text is searched as plain text (exact case, no entity decoding): an instruction is on when
// its bare start tag occurs, and its values are read from "<Name>...</Name>" anywhere in the
// text, trimmed, then checked against their ranges (out of range: the defaults, the offsets
// 20). An instruction that is off keeps its values. Line breaks and tabs are removed first, and
// blanks just inside "<", "</" and before ">" do not count.
void ParseJobTransform(JobTransform& transform, std::u16string text);
