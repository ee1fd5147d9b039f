// Whether a path, or a name pattern, finds anything on disk.
#pragma once

#include <string_view>

// 1 when the path names an existing file, folder or link, or when its last component holds
// the wildcards "*" or "?" and an entry of its folder matches it ("*.*" matches every name);
// else 0. "\" separators count as "/". The "." and ".." entries match nothing, and neither
// does a path that ends in a separator.
int FileExists(std::u16string_view path);
