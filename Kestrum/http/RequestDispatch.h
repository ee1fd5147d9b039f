// process_new_connection: reads one request, decides how the caller authenticates (Basic for
// the connector and desktop-client endpoints, the session cookie for the console, nothing for
// public pages or with logins switched off), answers the login redirects itself and hands the
// request to the handler bound for its path. The caller is authenticated from the head before
// the body is read: a body from a caller not yet known (public pages, the login form) is held
// to the small anonymous limit, and an unauthenticated request never has its body read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CHttpContext;

// The handler's result, out_commit's for the replies sent here, or -1 when the request could not
// be read or parsed (nothing is sent then). The keep-alive flag tells whether to wait for more.
// Throws when the "access" cookie is not UTF-8 after decoding; the serve routine then ends the
// connection without a reply.
int32_t process_new_connection(CHttpContext& ctx, uint64_t ioHandle, uint64_t userData);

// Exact paths of the connector and desktop-client endpoints: always Basic authentication.
bool IsEndpointPath(std::string_view path);
// The endpoints of the connector's conversation (jobs, their images and refunds, its status and
// settings): with the session login on, only a connector account is served there.
bool IsConnectorPath(std::string_view path);
// GET paths served without authentication (prefix comparison).
bool IsPublicPath(std::string_view path);
// A redirect target that stays on this server: "/" followed by no "/" or "\", made of
// printable characters that need no quoting in a header or cookie.
bool IsLocalRedirectPath(std::string_view path);
