// The console profile document kept in AccessUsers.Info: open sessions with their expiry, the
// mobile switch, the colour scheme, the carried "lastreports" text and web-push subscriptions.
//
// Sessions are kept by the digest of their token (AccessSessionDigest), never by the token the
// browser holds, so the stored profile gives no usable cookie away.
#pragma once

#include "Kestrum/DbEngine30/RowRecords.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

// The document of the profile; sessions that expire at or before now are left out. Every text
// is escaped, so any value reads back as written.
std::u16string AccessProfileToXml(const AccessProfile& profile, time_t now = time(nullptr));
// Fills the profile from a document; a text that is no valid document leaves it as it is.
// Always true.
bool AccessProfileFromXml(AccessProfile& profile, const std::u16string& text, time_t now = time(nullptr));
// The defaults, then the document.
AccessProfile MakeAccessProfile(const std::u16string& text, time_t now = time(nullptr));
// One profile per account, from its Info. Always true.
bool BuildAccessProfileMap(const std::map<uint32_t, AccessAccountRecord>& accounts,
                           std::map<uint32_t, AccessProfile>& profiles);

// The stored form of a session token: 64 lower-case hex digits of the SHA-256 of its UTF-8 bytes.
std::u16string AccessSessionDigest(std::u16string_view token);
// Records a session under the digest of its token.
void AddAccessSession(AccessProfile& profile, std::u16string_view token, time_t expires);
// True when the profile holds an unexpired session for the token (digests compared in
// constant time).
bool HasAccessSession(const AccessProfile& profile, std::u16string_view token, time_t now = time(nullptr));
// Drops the session of the token; true when there was one.
bool RemoveAccessSession(AccessProfile& profile, std::u16string_view token);
