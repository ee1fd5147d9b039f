// The check of a rules document that the console posts, before it is loaded. Each function
// gives the empty text when its input passes, else the text of the first fault found.
#pragma once

#include <string>
#include <string_view>

// The checks of one rule item, given the text between its tags: every field present, not
// blank, and of its kind (int: digits only). Ranges are not checked: the load clamps them.
// CheckTransfItem serves both spool-file and grey-printing items.
std::u16string CheckTransfWatermark(std::u16string_view item);
std::u16string CheckTransfImage(std::u16string_view item);
std::u16string CheckTransfItem(std::u16string_view item);
std::u16string CheckTransfRedirect(std::u16string_view item);

// The checks of a posted document that follow its parse as one well-formed XML element
// (CXmlDocument), in this order: WatermarkEnable, watermark items, ImagesIsSave, page-image
// items, SpoolerIsSave, SpoolerArchiveSize (1 to 10000000), SpoolerArchivePath, spool-file
// items, RedirectEnable, redirect items, GrayEnable, grey items; items are found wherever they
// stand and checked whatever their switch says.
std::u16string CheckTransformSettingsValues(std::u16string_view text);
