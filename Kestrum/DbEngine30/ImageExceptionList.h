// The objects excepted from the saving of page images: the value of the setting
// ImagesSaveExceptions, held in the settings record and stored as XML in SettingsBig.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One excepted object, named by its type code and id.
struct ImageSaveException {
  uint32_t type = 0;
  uint32_t id = 0;
  friend bool operator==(const ImageSaveException&, const ImageSaveException&) = default;
};

// In the order read; duplicates are kept.
using ImageExceptionList = std::vector<ImageSaveException>;

// The stored text of an empty list, the default of the setting.
inline constexpr std::u16string_view kEmptyImageExceptionsXml =
    u"<ExceptionsSaveImage version=\"4.3\"></ExceptionsSaveImage>";

// Replaces the list with the entries of the text when it is a well-formed document whose root
// (of any name) carries version "4.3"; otherwise the list stays as it was. Entries whose type
// or id reads as 0 are skipped.
void ImageExceptionsFromXml(ImageExceptionList& list, std::u16string_view text);

// The root start tag and a line feed, one "<ExceptionSaveImage type="t" id="i" />" and a line
// feed per entry, and the end tag. Numbers are written signed, as they are stored.
std::u16string ImageExceptionsToXml(const ImageExceptionList& list);
