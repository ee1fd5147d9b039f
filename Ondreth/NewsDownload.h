// The maker's short news, kept in LastNews for the server's console, which escapes it where it
// shows it. When the news cannot be fetched whole, the built-in news is kept instead.
#pragma once

#include <string>

class COndreth;

// The built-in news: an Infos document of three Info lines.
extern const char16_t kDefaultNewsText[];

// Fetches the news and writes it, or the built-in news, as LastNews under each key that exists.
void DownloadNews(COndreth& service);
