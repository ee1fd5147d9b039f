#include "deskutil/DesktopErrorText.h"

#include "common/ErrorText.h"

std::u16string FormatErrorTextDesktop(uint32_t code) { return code == 0 ? u"-" : FormatErrorText(code); }

std::u16string MakeErrorXmlDesktop(uint32_t code, std::u16string_view text) {
  std::u16string xml = MakeErrorXml(code, text);
  if (code != 0) return xml;
  // details is the last attribute and its escaped value holds no quote, so the last
  // ' details="' is the attribute itself whatever the caller's text was.
  static constexpr std::u16string_view kDetails = u" details=\"";
  size_t start = xml.rfind(kDetails);
  if (start == std::u16string::npos) return xml;
  start += kDetails.size();
  size_t end = xml.find(u'"', start);
  if (end == std::u16string::npos) return xml;
  return xml.replace(start, end - start, u"-");
}
