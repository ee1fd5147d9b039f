// The replies of the HTTP layer: out_commit puts the status line and headers in front of the
// context's reply text (or replaces it by a fixed reply) and sends it; beside it the helpers
// with which handlers build file replies.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CHttpContext;

// Reply kinds of out_commit.
inline constexpr int32_t kReplyOk = 5;              // 200, reply headers, body
inline constexpr int32_t kReplyLengthRequired = 10; // 411, ends the connection
inline constexpr int32_t kReplyUnauthorized = 11;   // 401 with the Basic challenge, ends the connection
inline constexpr int32_t kReplyNotModified = 12;    // 304
inline constexpr int32_t kReplyNotFound = 13;       // 404, reply headers, body
inline constexpr int32_t kReplyRaw = 14;            // the given text exactly, ends the connection
inline constexpr int32_t kReplyTooLarge = 15;       // 413, ends the connection
inline constexpr int32_t kReplyUnavailable = 16;    // 503, ends the connection
inline constexpr int32_t kReplyServerError = 17;    // 500 without a body, ends the connection

// Sends the reply of the request. 0 when every byte went out, else the negative result of the
// send callback that ended the sending. The reply text is empty afterwards.
int32_t out_commit(CHttpContext& ctx, int32_t kind, const std::string* raw = nullptr);
inline int32_t out_commit(CHttpContext& ctx, int32_t kind, const std::string& raw) { return out_commit(ctx, kind, &raw); }
// Sends a 200 reply with the context's reply headers whose body is the next size bytes of the
// open file, read and sent a buffer at a time. 0 when every byte went out.
int32_t out_commit_file(CHttpContext& ctx, int fd, uint64_t size);

// Content type of a file name by its lower-cased extension; sets kind to 6 (binary) or 7 (text).
std::string GetMimeType(const std::string& fileName, int32_t& kind);
// Reads the context's reply file into the reply text: 6 for a binary file, else 0. A missing
// file leaves the not-found page and sets the context's replyFileMissing. Text files drop the
// CR of CR LF and end at a 0x1A byte; ".htm"/".HTM" files get the template tokens.
int32_t ReadFileToReply(CHttpContext& ctx);
int32_t ReadBinaryFileToReply(CHttpContext& ctx);
std::string MakeNotFoundPage();
// True when the file exists: its last-write time as an HTTP date and the upper-case hex MD5 of
// its bytes (empty when it cannot be read).
bool GetFileDateAndETag(const std::string& fileName, std::string& date, std::string& etag);
// "Thu, 1 Jan 1970 00:00:00 GMT": UTC, day of the month without a leading zero.
std::string FormatHttpDate(time_t time);
// The HTTP date of now plus seconds.
std::string FormatHttpDateNow(int64_t seconds);
// The cookie date "Thu, 01 Jan 1970 00:00:00 GMT" (two-digit day), UTC.
std::string FormatCookieDate(time_t time);
std::string LongToText(int32_t value);
// A header value as it may go on the wire: CR and LF become blanks.
std::string HeaderSafe(std::string value);
// Attributes every cookie of the server carries: "; HttpOnly" when the console's scripts need
// not read it, "; SameSite=Strict", and "; Secure" on TLS connections.
std::string CookieFlags(const CHttpContext& ctx, bool httpOnly);
