#include "deskutil/DomainControllerSource.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/text/CharsetConvert.h"
#include "common/ComputerName.h"

static std::atomic<DomainControllerSource*> installedSource{nullptr};

bool PickSrvTarget(const unsigned char* answer, int length, std::string& target) {
  ns_msg message;
  if (ns_initparse(answer, length, &message) != 0) return false;
  std::string best;
  int bestPriority = 0x10000;
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&message, ns_s_an, i, &rr) != 0) return false;
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
    const unsigned char* rdata = ns_rr_rdata(rr);
    int priority = rdata[0] << 8 | rdata[1];
    char name[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), rdata + 6, name, sizeof name) < 0) continue;
    // "." as the target says the service is not offered.
    if (name[0] == '\0' || priority >= bestPriority) continue;
    bestPriority = priority;
    best = name;
  }
  if (best.empty()) return false;
  target = best;
  return true;
}

bool ResolverDomainControllerSource::AnyDcName(const std::u16string& domain, std::u16string& name) {
  std::string host = WideToUtf8NoThrow(domain);
  if (host.empty() || host.size() > 200) return false;
  std::string query = "_ldap._tcp.dc._msdcs." + host;

  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return false;
  std::vector<unsigned char> answer(NS_MAXMSG);
  int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
  res_nclose(&state);
  if (length <= 0) return false;

  std::string best;
  if (!PickSrvTarget(answer.data(), length, best)) return false;
  try {
    name = u"\\\\" + Utf8ToWide(best);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

DomainControllerSource& CurrentDomainControllerSource() {
  static ResolverDomainControllerSource resolver;
  DomainControllerSource* source = installedSource.load();
  return source ? *source : resolver;
}

ScopedDomainControllerSource::ScopedDomainControllerSource(DomainControllerSource& source)
    : previous_(installedSource.exchange(&source)) {}

ScopedDomainControllerSource::~ScopedDomainControllerSource() { installedSource.store(previous_); }

std::u16string GetDomainControllerName() {
  std::u16string domain;
  if (!GetDnsDomainName(domain) || domain.empty()) return u"127.0.0.1";
  std::u16string name;
  if (!CurrentDomainControllerSource().AnyDcName(domain, name) || name.empty()) return u"127.0.0.1";
  return name;
}
