// Where the desktop programs find a domain controller of their DNS domain: the "_ldap._tcp.dc.
// _msdcs" SRV record that every Active Directory domain publishes, through the resolver; a
// stand-in in tests.
#pragma once

#include <string>

class DomainControllerSource {
 public:
  virtual ~DomainControllerSource() = default;
  // True and a domain controller of the DNS domain as "\\" and its host name; false when none
  // can be found.
  virtual bool AnyDcName(const std::u16string& domain, std::u16string& name) = 0;
};

// The SRV record's target of the lowest priority value, looked up through the system resolver.
class ResolverDomainControllerSource : public DomainControllerSource {
 public:
  bool AnyDcName(const std::u16string& domain, std::u16string& name) override;
};

// The target of lowest priority value among the SRV records of a DNS answer message; false when
// the message does not parse or holds no usable target ("." says the service is not offered).
bool PickSrvTarget(const unsigned char* answer, int length, std::string& target);

// The source in use: the resolver unless a test installed another.
DomainControllerSource& CurrentDomainControllerSource();

// Installs a source for the lifetime of the object (install before starting callers).
class ScopedDomainControllerSource {
 public:
  explicit ScopedDomainControllerSource(DomainControllerSource& source);
  ~ScopedDomainControllerSource();
  ScopedDomainControllerSource(const ScopedDomainControllerSource&) = delete;
  ScopedDomainControllerSource& operator=(const ScopedDomainControllerSource&) = delete;

 private:
  DomainControllerSource* previous_;
};

// A domain controller of the computer's DNS domain as the source gives it; "127.0.0.1" when the
// computer is in no domain or no controller can be found.
std::u16string GetDomainControllerName();
