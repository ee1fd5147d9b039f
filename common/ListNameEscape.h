// Names inside the helper service's lists ("id=name;..."): "%", "=" and ";" are written as
// %25, %3D and %3B, so a name can hold them. The tray writes a name it sends the same way.
#pragma once

#include <string>
#include <string_view>

inline std::u16string EncodeListName(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'%')
      out += u"%25";
    else if (c == u'=')
      out += u"%3D";
    else if (c == u';')
      out += u"%3B";
    else
      out += c;
  }
  return out;
}

inline std::u16string DecodeListName(std::u16string_view name) {
  std::u16string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const std::u16string_view code = name.substr(i, 3);
    if (code == u"%25" || code == u"%3D" || code == u"%3B") {
      out += code == u"%25" ? u'%' : code == u"%3D" ? u'=' : u';';
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}
