// The throw-away Kerberos realm of scripts/services/kdc.sh as the service tests see it: its
// details from <services dir>/kdc.env, and a SPNEGO client with a ticket of its user.
#pragma once

#include "Kestrum/auth/NegotiateExchange.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR "."
#endif

class KerberosTestRealm {
 public:
  // Reads kdc.env (NAME='value' lines); missing() tells why the realm can't be used.
  KerberosTestRealm() {
    const char* dir = std::getenv("VELMORA_TEST_SERVICES_DIR");
    std::string path = std::string(dir && *dir ? dir : VELMORA_SOURCE_DIR "/build/test-services") + "/kdc.env";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      values_[line.substr(0, eq)] = value;
    }
    if (Get("VELMORA_KDC_KRB5_CONFIG").empty())
      missing_ = "the Kerberos test realm is not running (no " + path +
                 "); start it with scripts/services/kdc.sh start, or run make test";
  }

  const std::string& missing() const { return missing_; }
  std::string Get(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }

  // Points this process's Kerberos library at the realm (and no replay cache under /var/tmp).
  void Use() const {
    setenv("KRB5_CONFIG", Get("VELMORA_KDC_KRB5_CONFIG").c_str(), 1);
    setenv("KRB5RCACHETYPE", "none", 1);
  }

  // The client's side of the exchange on fd: credentials from the user's keytab into a private
  // memory cache, then SPNEGO to the realm's service until the context is complete. False on
  // any failure.
  bool RunSpnegoClient(int fd) {
    static gss_OID_desc spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
    OM_uint32 minor = 0;
    std::string clientText = Get("VELMORA_KDC_CLIENT"), service = Get("VELMORA_KDC_SERVICE");
    std::string keytab = Get("VELMORA_KDC_CLIENT_KEYTAB");
    gss_buffer_desc userText{clientText.size(), clientText.data()};
    gss_name_t user = GSS_C_NO_NAME, target = GSS_C_NO_NAME;
    gss_import_name(&minor, &userText, GSS_C_NT_USER_NAME, &user);
    gss_buffer_desc serviceText{service.size(), service.data()};
    gss_import_name(&minor, &serviceText, GSS_C_NT_HOSTBASED_SERVICE, &target);
    std::string ccache = "MEMORY:velmora-" + std::to_string(getpid()) + "-" + std::to_string(++cacheCount_);
    gss_key_value_element_desc elements[] = {{"client_keytab", keytab.c_str()}, {"ccache", ccache.c_str()}};
    gss_key_value_set_desc store{2, elements};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    gss_OID_set_desc mechs{1, &spnego};
    OM_uint32 major = gss_acquire_cred_from(&minor, user, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &store, &cred,
                                            nullptr, nullptr);
    bool ok = !GSS_ERROR(major);
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    std::vector<uint8_t> answer;
    for (int round = 0; ok && round < 8; ++round) {
      gss_buffer_desc in{answer.size(), answer.data()};
      gss_buffer_desc out{0, nullptr};
      major = gss_init_sec_context(&minor, cred, &context, target, &spnego, GSS_C_MUTUAL_FLAG, 0,
                                   GSS_C_NO_CHANNEL_BINDINGS, round ? &in : GSS_C_NO_BUFFER, nullptr, &out, nullptr,
                                   nullptr);
      ok = !GSS_ERROR(major) && (out.length == 0 || WriteNegotiateMessage(fd, out.value, out.length, 5000));
      gss_release_buffer(&minor, &out);
      if (!ok || !(major & GSS_S_CONTINUE_NEEDED)) break;
      ok = ReadNegotiateMessage(fd, 65536, 20000, answer);
    }
    ok = ok && !(major & GSS_S_CONTINUE_NEEDED);
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    gss_release_name(&minor, &user);
    gss_release_name(&minor, &target);
    return ok;
  }

 private:
  std::map<std::string, std::string> values_;
  std::string missing_;
  int cacheCount_ = 0;
};

inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}
