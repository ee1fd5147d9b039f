// What an administrator reads in the journal when a program cannot reach or trust its peer:
// one line on standard error (the journal under systemd) per peer and kind of failure, said again
// only after a query to that peer has succeeded. The full trail stays in the program's own logs;
// these lines say why, once, where `systemctl status` and `journalctl` show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class PeerFailure { kUnknownHost, kUnreachable, kNotTrusted, kRefusedCredentials };

// Notes a failure of a query to host:port; the first of its kind since the last success is
// written, the rest are not. reason is the system's or the TLS library's own text.
void JournalPeerFailure(const std::string& host, int32_t port, PeerFailure kind, std::string_view reason);

// Notes a query to host:port that was answered: its next failure is told again.
void JournalPeerAnswered(const std::string& host, int32_t port);

// Where the lines go: by default standard error when the process runs under systemd (it sets
// JOURNAL_STREAM), else nowhere. Tests take them; nullptr gives the default back.
using PeerJournalSink = void (*)(std::string_view line);
void SetPeerJournalSink(PeerJournalSink sink);
