// Computer and account names. Computers are named in the UNC form: "\\" and the name in upper
// case, with no further back-slashes. The names come from platform/names/NameSource.h, so a
// test can pretend to be any host.
//
// Upper-casing changes only a-z, and white space is the ASCII set " \t\n\v\f\r": stored names
// were made that way, and they must keep comparing equal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The local computer's short name (the host name up to its first "."), upper-cased; empty when
// it cannot be read.
std::u16string GetLocalComputerName();
std::u16string GetComputerNameUpper();
// "\\" and GetLocalComputerName ("\\" alone when the name cannot be read).
std::u16string GetLocalComputerUncName();

// "\\" + the name with every back-slash removed, upper-cased, then trimmed at both ends: so
// " pc1 " gives "\\ PC1" (the blank after the back-slashes is inside the text).
std::u16string ToUncComputerName(std::u16string_view name);

// A name whose host part is an IPv4 address ("\\192.168.1.20") with the address replaced by
// its host name from the reverse look-up, the prefix before the first letter or digit kept and
// the host name as the resolver gives it. Every other name, and every failure, gives the name
// unchanged.
std::u16string ResolveHostName(std::u16string_view name);

// Fills the list with the ordinary user accounts of the local passwd file; returns 1.
int EnumLocalUsers(std::vector<std::u16string>& names);
// 1 and the host's DNS domain (the part of its fully qualified name after the first ".",
// empty when the host is in no domain), or 0 when it cannot be read or has 100 or more units.
int GetDnsDomainName(std::u16string& domain);
// 0 when GetDnsDomainName fails. In a domain: 1 and the ordinary accounts that the directory
// service (sssd, winbind) gives through NSS; in no domain: 1 and the local accounts.
int EnumDomainUsers(std::vector<std::u16string>& names);
