#include "deskutil/DomainControllerSource.h"

#include "platform/names/NameSource.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

class FakeNames : public NameSource {
 public:
  std::string host;
  std::map<std::string, std::string> canonical;
  bool HostName(std::string& name) override {
    name = host;
    return !host.empty();
  }
  bool CanonicalName(const std::string& h, std::string& c) override {
    auto it = canonical.find(h);
    if (it == canonical.end()) return false;
    c = it->second;
    return true;
  }
  bool ReverseLookupIPv4(const std::string&, std::string&) override { return false; }
  std::vector<AccountEntry> Accounts() override { return {}; }
  UidRange UserUidRange() override { return {}; }
};

class FakeControllers : public DomainControllerSource {
 public:
  std::map<std::u16string, std::u16string> controllers;
  std::vector<std::u16string> asked;
  bool AnyDcName(const std::u16string& domain, std::u16string& name) override {
    asked.push_back(domain);
    auto it = controllers.find(domain);
    if (it == controllers.end()) return false;
    name = it->second;
    return true;
  }
};

}  // namespace

TEST(DomainControllerTest, ControllerOfTheComputersDomainOrLoopback) {
  FakeControllers controllers;
  controllers.controllers[u"corp.example"] = u"\\\\dc1.corp.example";
  ScopedDomainControllerSource installedControllers(controllers);
  struct Case {
    const char* host;
    const char* canonical;  // nullptr: the resolver knows no other name
    const char16_t* expected;
    const char16_t* asked;  // nullptr: no domain to ask about
  } cases[] = {
      {"ws07", "ws07.corp.example", u"\\\\dc1.corp.example", u"corp.example"},
      {"ws07.corp.example", nullptr, u"\\\\dc1.corp.example", u"corp.example"},
      {"ws07.lab.example", nullptr, u"127.0.0.1", u"lab.example"},  // no controller found
      {"ws07", nullptr, u"127.0.0.1", nullptr},                     // in no domain
      {"", nullptr, u"127.0.0.1", nullptr},                         // no host name
  };
  for (const Case& c : cases) {
    FakeNames names;
    names.host = c.host;
    if (c.canonical) names.canonical[c.host] = c.canonical;
    ScopedNameSource installedNames(names);
    controllers.asked.clear();
    EXPECT_EQ(GetDomainControllerName(), c.expected) << c.host;
    EXPECT_EQ(controllers.asked,
              c.asked ? std::vector<std::u16string>{c.asked} : std::vector<std::u16string>{})
        << c.host;
  }
}

namespace {

// A DNS answer to one SRV question with the given (priority, target) records.
std::vector<unsigned char> SrvAnswer(const std::vector<std::pair<int, std::string>>& records) {
  auto name = [](std::vector<unsigned char>& out, const std::string& dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      if (dot == std::string::npos) dot = dotted.size();
      out.push_back(static_cast<unsigned char>(dot - start));
      out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
      start = dot + 1;
    }
    out.push_back(0);
  };
  auto u16 = [](std::vector<unsigned char>& out, int v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
  };
  std::vector<unsigned char> m;
  u16(m, 0x1234);
  u16(m, 0x8180);  // response, recursion available, no error
  u16(m, 1);
  u16(m, static_cast<int>(records.size()));
  u16(m, 0);
  u16(m, 0);
  name(m, "_ldap._tcp.dc._msdcs.corp.example");
  u16(m, 33);  // SRV
  u16(m, 1);   // IN
  for (const auto& [priority, target] : records) {
    u16(m, 0xC00C);  // the question's name
    u16(m, 33);
    u16(m, 1);
    u16(m, 0);
    u16(m, 600);  // TTL
    std::vector<unsigned char> rdata;
    u16(rdata, priority);
    u16(rdata, 100);  // weight
    u16(rdata, 389);  // port
    name(rdata, target);
    u16(m, static_cast<int>(rdata.size()));
    m.insert(m.end(), rdata.begin(), rdata.end());
  }
  return m;
}

}  // namespace

TEST(DomainControllerTest, SrvTargetOfLowestPriority) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> records;
    bool found;
    const char* target;
  } cases[] = {
      {"one", {{0, "dc1.corp.example"}}, true, "dc1.corp.example"},
      {"lowest priority wins", {{10, "dc2.corp.example"}, {5, "dc3.corp.example"}, {7, "dc1.corp.example"}}, true,
       "dc3.corp.example"},
      {"first of equal priority", {{5, "dc2.corp.example"}, {5, "dc1.corp.example"}}, true, "dc2.corp.example"},
      {"service not offered", {{0, ""}}, false, ""},
      {"no records", {}, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> answer = SrvAnswer(c.records);
    std::string target = "untouched";
    EXPECT_EQ(PickSrvTarget(answer.data(), static_cast<int>(answer.size()), target), c.found) << c.what;
    EXPECT_EQ(target, c.found ? c.target : "untouched") << c.what;
  }
  // A message cut short never reads past its end.
  std::vector<unsigned char> answer = SrvAnswer({{0, "dc1.corp.example"}});
  for (size_t cut = 0; cut < answer.size(); ++cut) {
    std::vector<unsigned char> part(answer.begin(), answer.begin() + static_cast<long>(cut));
    std::string target;
    EXPECT_FALSE(PickSrvTarget(part.data(), static_cast<int>(part.size()), target)) << cut;
  }
}
