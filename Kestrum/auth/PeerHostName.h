// The host name of the client on the other end of a connection of the desktop clients' port,
// as the login of a computer client reads it. A reverse look-up alone is whatever the owner of
// the address's reverse zone says it is, so the name counts only when it resolves back to the
// address (forward-confirmed); otherwise the dotted address stands in for it.
#pragma once

#include <string>

// "\\" and the peer's name (or its dotted address); a name with exactly one "." is cut before
// it ("pc7.lan" gives "\\pc7"), one with more dots and an address stay whole. Empty when the
// socket has no IPv4 peer (an IPv4-mapped IPv6 peer counts as IPv4). Names come from
// CurrentNameSource().
std::u16string LookUpPeerHostName(int fd);

// The same for a dotted IPv4 address.
std::u16string PeerHostNameOfAddress(const std::string& address);

// The reverse name of the address when it resolves back to that address; false otherwise.
bool ForwardConfirmedHostName(const std::string& address, std::string& host);
