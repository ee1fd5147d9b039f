// Template tokens shared by the console pages and the public pages, and the file reply that
// both handlers send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CHttpContext;
class CHttpSite;

// "##LOGO_START##", "##LOGO_END##", the maker's and the product's names, "##FREE_START##" and
// "##FREE_END##".
void SetCommonPageTokens(CHttpSite& site, CHttpContext& ctx);
// A value as it may be filled into a page: the XML/HTML entities, and "#" as "&#35;" so that no
// value brings a token or a translation marker of its own into the page.
std::string PageText(std::u16string_view value);
std::string PageTextUtf8(const std::string& value);
// A name containing ".htm" or ".HTM" is a page template.
bool IsTemplateFile(const std::string& fileName);
// Serves the request path below folder: console pages (index page for "/", all console tokens,
// cached translation) or public pages (the common tokens, translated every time). Static files
// carry Last-Modified and ETag and are answered 304 when the browser's validator matches; a
// missing file, or a path that leaves the folder, is a 404.
int32_t SendFileReply(CHttpSite& site, CHttpContext& ctx, const std::string& folder, bool console);
