#include "common/ComputerName.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/names/NameSource.h"

namespace {

// Names of a pretend machine; counts the reverse look-ups it is asked for.
class FakeNameSource : public NameSource {
 public:
  std::string host = "printsrv01";
  bool hostReadable = true;
  std::map<std::string, std::string> canonical;
  std::map<std::string, std::string> reverse;
  std::vector<AccountEntry> accounts;
  UidRange range;
  int reverseLookups = 0;

  bool HostName(std::string& name) override {
    if (hostReadable) name = host;
    return hostReadable;
  }
  bool CanonicalName(const std::string& h, std::string& c) override {
    auto it = canonical.find(h);
    if (it == canonical.end()) return false;
    c = it->second;
    return true;
  }
  bool ReverseLookupIPv4(const std::string& address, std::string& h) override {
    ++reverseLookups;
    auto it = reverse.find(address);
    if (it == reverse.end()) return false;
    h = it->second;
    return true;
  }
  std::vector<AccountEntry> Accounts() override { return accounts; }
  UidRange UserUidRange() override { return range; }
};

class ComputerNameTest : public ::testing::Test {
 protected:
  FakeNameSource names;
  ScopedNameSource installed{names};
};

}  // namespace

TEST_F(ComputerNameTest, UncFormsAndHostResolution) {
  names.reverse["192.168.1.20"] = "Printhost.corp.example";
  names.reverse["10.0.0.5"] = "ws5";
  struct Case {
    const char16_t* name;
    const char16_t* unc;       // ToUncComputerName
    const char16_t* resolved;  // ResolveHostName
  } cases[] = {
      {u"PC1", u"\\\\PC1", u"PC1"},
      {u"\\\\pc1", u"\\\\PC1", u"\\\\pc1"},
      {u" pc1 ", u"\\\\ PC1", u" pc1 "},  // trimming works on the prefixed text
      {u"\\\\srv\\share", u"\\\\SRVSHARE", u"\\\\srv\\share"},
      {u"", u"\\\\", u""},
      {u"\\\\", u"\\\\", u"\\\\"},
      {u"\tpc-\u00e4\u00df\n", u"\\\\\tPC-\u00e4\u00df", u"\tpc-\u00e4\u00df\n"},  // only a-z change
      {u"\\\\192.168.1.20", u"\\\\192.168.1.20", u"\\\\Printhost.corp.example"},
      {u"192.168.1.20", u"\\\\192.168.1.20", u"Printhost.corp.example"},
      {u"\\\\PC-10.0.0.5", u"\\\\PC-10.0.0.5", u"\\\\ws5"},  // the address is read from the first digit
      {u"\\\\192.168.1.21", u"\\\\192.168.1.21", u"\\\\192.168.1.21"},  // no reverse entry
      {u"\\\\SRV2.CORP", u"\\\\SRV2.CORP", u"\\\\SRV2.CORP"},            // "2.CORP" is no address
      {u"\\\\192.168.1", u"\\\\192.168.1", u"\\\\192.168.1"},
      {u"\\\\192.168.1.20 ", u"\\\\192.168.1.20", u"\\\\192.168.1.20 "},
      {u"\\\\host.example", u"\\\\HOST.EXAMPLE", u"\\\\host.example"},
  };
  for (const Case& c : cases) {
    std::u16string name = c.name;
    EXPECT_EQ(ToUncComputerName(name), c.unc) << std::string(name.begin(), name.end());
    EXPECT_EQ(ResolveHostName(name), c.resolved) << std::string(name.begin(), name.end());
  }
  EXPECT_EQ(ToUncComputerName(ToUncComputerName(u"pc1")), u"\\\\PC1");  // stored forms stay as they are
}

TEST_F(ComputerNameTest, NamesWithoutAnAddressAreNotLookedUp) {
  for (const char16_t* name : {u"\\\\PC1", u"\\\\SRV2.CORP", u"", u"\\\\", u"\\\\a.b.c"}) ResolveHostName(name);
  EXPECT_EQ(names.reverseLookups, 0);
  ResolveHostName(u"\\\\10.1.2.3");
  EXPECT_EQ(names.reverseLookups, 1);
}

TEST_F(ComputerNameTest, LocalComputerName) {
  struct Case {
    const char* host;
    const char16_t* name;
  } cases[] = {{"printsrv01", u"PRINTSRV01"}, {"Kassel-ws7.corp.example.org", u"KASSEL-WS7"}, {"a", u"A"}};
  for (const Case& c : cases) {
    names.host = c.host;
    EXPECT_EQ(GetLocalComputerName(), c.name) << c.host;
    EXPECT_EQ(GetComputerNameUpper(), c.name);
    EXPECT_EQ(GetLocalComputerUncName(), u"\\\\" + std::u16string(c.name));
  }
  names.hostReadable = false;
  EXPECT_EQ(GetLocalComputerName(), u"");
  EXPECT_EQ(GetLocalComputerUncName(), u"\\\\");
}

TEST_F(ComputerNameTest, DnsDomainName) {
  std::u16string domain = u"unchanged";
  names.host = "ws7.corp.example";  // a fully qualified host name says it itself
  EXPECT_EQ(GetDnsDomainName(domain), 1);
  EXPECT_EQ(domain, u"corp.example");

  names.host = "ws7";
  names.canonical["ws7"] = "ws7.branch.example";
  EXPECT_EQ(GetDnsDomainName(domain), 1);
  EXPECT_EQ(domain, u"branch.example");

  names.canonical["ws7"] = "ws7";  // resolves, but in no domain
  EXPECT_EQ(GetDnsDomainName(domain), 1);
  EXPECT_EQ(domain, u"");
  names.canonical.clear();  // does not resolve at all
  domain = u"x";
  EXPECT_EQ(GetDnsDomainName(domain), 1);
  EXPECT_EQ(domain, u"");

  names.host = "ws7." + std::string(99, 'd');  // the longest that fits
  EXPECT_EQ(GetDnsDomainName(domain), 1);
  EXPECT_EQ(domain.size(), 99u);
  names.host += "d";  // no room for it
  domain = u"kept";
  EXPECT_EQ(GetDnsDomainName(domain), 0);
  EXPECT_EQ(domain, u"kept");
  names.hostReadable = false;
  EXPECT_EQ(GetDnsDomainName(domain), 0);
}

TEST_F(ComputerNameTest, UserListsTakeOrdinaryAccountsInNssOrder) {
  names.range = {1000, 60000};
  names.accounts = {
      {"root", 0, true},          {"daemon", 1, true},       {"anna", 1000, true},
      {"nobody", 65534, true},    {"bernd", 1001, true},     {"carla.corp", 1500000, false},
      {"svc-high", 60001, true},  {"dora", 60000, true},     {"ext-nobody", 65534, false},
      {"sys-remote", 500, false}, {"\xff\xfe", 1002, true},  // not UTF-8: left out
      {"j\xc3\xbcrgen", 1003, true},
  };
  std::vector<std::u16string> list = {u"stale"};
  EXPECT_EQ(EnumLocalUsers(list), 1);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"anna", u"bernd", u"dora", u"j\u00fcrgen"}));

  // In a domain: the accounts of the directory service.
  names.host = "ws7.corp.example";
  list = {u"stale"};
  EXPECT_EQ(EnumDomainUsers(list), 1);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"carla.corp"}));

  // In no domain: the local accounts.
  names.host = "ws7";
  EXPECT_EQ(EnumDomainUsers(list), 1);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"anna", u"bernd", u"dora", u"j\u00fcrgen"}));

  names.hostReadable = false;
  list = {u"stale"};
  EXPECT_EQ(EnumDomainUsers(list), 0);
  EXPECT_TRUE(list.empty());
}
