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
// Runs the handler. An exception that leaves it is logged with the path and answered with
// kHandlerFailedReply (the download name emptied), so no request fails without a reply.
std::u16string RunApiHandler(ApiHandler handler, CDbWeb30& web, const std::u16string& path, const ApiParamMap& params,
                             std::u16string& downloadName);

// The reply to a request whose handler failed unexpectedly; the cause goes to the event log.
inline constexpr std::u16string_view kHandlerFailedReply =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error>internal error</error></velmo30>\r\n";
