// The route table of the HTTP API: every path the server answers, in a fixed order, each bound
// to one handler of the web back end. A path matches only its literal as a whole, case
// distinct; there are no patterns.
#pragma once

#include "Kestrum/http/HttpBackend.h"

#include <span>
#include <string>
#include <string_view>

class CDbWeb30;

// Calls one handler with the arguments of its shape (none; the map; the map and a JSON switch;
// the map and the download name).
using ApiHandler = std::u16string (*)(CDbWeb30& web, const ApiParamMap& params, std::u16string& downloadName);

struct ApiRoute {
  std::u16string_view path;
  ApiHandler handler;
};

// The rows in table order.
std::span<const ApiRoute> ApiRouteTable();
// The handler of the path, or null when no literal equals it.
ApiHandler FindApiRoute(std::u16string_view path);
