// The GET side of the console handler: static files with caching headers and 304 answers, and
// page templates with their tokens, translated through the site's cache.
#pragma once

#include <cstdint>

class CHttpContext;
class CHttpSite;

int32_t ServeWebFile(CHttpSite& site, CHttpContext& ctx);
