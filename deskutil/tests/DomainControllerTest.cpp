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
