#include "platform/names/NameSource.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace {

class SystemNameSource : public NameSource {
 public:
  bool HostName(std::string& name) override {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return false;
    name = buf;
    return true;
  }

  bool CanonicalName(const std::string& host, std::string& canonical) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    bool found = list && list->ai_canonname && list->ai_canonname[0];
    if (found) canonical = list->ai_canonname;
    freeaddrinfo(list);
    return found;
  }

  bool ReverseLookupIPv4(const std::string& address, std::string& host) override {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return false;
    char buf[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, buf, sizeof buf, nullptr, 0, NI_NAMEREQD) != 0)
      return false;
    host = buf;
    return !host.empty();
  }

  bool ForwardLookupIPv4(const std::string& host, std::vector<std::string>& addresses) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    addresses.clear();
    for (addrinfo* a = list; a; a = a->ai_next) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      if (a->ai_family == AF_INET && inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text)) addresses.push_back(text);
    }
    freeaddrinfo(list);
    return !addresses.empty();
  }

  std::vector<AccountEntry> Accounts() override {
    // getpwent walks one database cursor per process.
    static std::mutex cursor;
    std::lock_guard<std::mutex> lock(cursor);
    std::set<std::string> localNames = LocalPasswdNames();
    std::vector<AccountEntry> accounts;
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* result = nullptr;
    setpwent();
    for (;;) {
      int rc = getpwent_r(&entry, buf.data(), buf.size(), &result);
      if (rc == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != 0 || !result) break;
      accounts.push_back({entry.pw_name, static_cast<uint32_t>(entry.pw_uid), localNames.count(entry.pw_name) > 0});
    }
    endpwent();
    return accounts;
  }

  UidRange UserUidRange() override {
    std::ifstream in("/etc/login.defs");
    std::stringstream text;
    text << in.rdbuf();
    return ParseLoginDefsUidRange(text.str());
  }

 private:
  static std::set<std::string> LocalPasswdNames() {
    std::set<std::string> names;
    FILE* f = std::fopen("/etc/passwd", "re");
    if (!f) return names;
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* result = nullptr;
    while (fgetpwent_r(f, &entry, buf.data(), buf.size(), &result) == 0 && result) names.insert(entry.pw_name);
    std::fclose(f);
    return names;
  }
};

std::atomic<NameSource*> installed{nullptr};

bool ReadNumber(const std::string& token, uint32_t& value) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(token.c_str(), &end, 0);  // login.defs allows 0x and leading-0 forms
  if (errno != 0 || *end || token[0] == '-' || v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

NameSource& CurrentNameSource() {
  static SystemNameSource system;
  NameSource* source = installed.load();
  return source ? *source : system;
}

ScopedNameSource::ScopedNameSource(NameSource& source) : previous_(installed.exchange(&source)) {}

ScopedNameSource::~ScopedNameSource() { installed.store(previous_); }

UidRange ParseLoginDefsUidRange(std::string_view text) {
  UidRange range;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string key, value;
    if (!(words >> key >> value)) continue;
    if (key == "UID_MIN") ReadNumber(value, range.min);
    if (key == "UID_MAX") ReadNumber(value, range.max);
  }
  if (range.min > range.max) range = UidRange{};
  return range;
}
