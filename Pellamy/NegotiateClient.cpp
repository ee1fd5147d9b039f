#include "Pellamy/NegotiateClient.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// SPNEGO, the mechanism the server's acceptor takes.
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

bool SendAllBytes(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReceiveAllBytes(int fd, char* bytes, size_t size) {
  while (size > 0) {
    ssize_t got = recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

uint32_t SocketError() { return static_cast<uint32_t>(errno); }

// Holds the GSSAPI objects of one exchange.
struct GssExchange {
  OM_uint32 minor = 0;
  gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_name_t target = GSS_C_NO_NAME;
  ~GssExchange() {
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (credentials != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credentials);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  }
};

void Fail(NegotiateFailure& failure, const char16_t* key, const char16_t* text, uint32_t code) {
  failure.key = key;
  failure.text = text;
  failure.code = code;
}

}  // namespace

bool SendTokenMessage(int fd, const void* token, uint32_t size) {
  const char length[4] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                          static_cast<char>((size >> 16) & 0xFF), static_cast<char>(size >> 24)};
  return SendAllBytes(fd, length, 4) && (size == 0 || SendAllBytes(fd, static_cast<const char*>(token), size));
}

bool ReceiveTokenMessage(int fd, std::string& token, uint32_t maxSize) {
  unsigned char length[4];
  if (!ReceiveAllBytes(fd, reinterpret_cast<char*>(length), 4)) return false;
  const uint32_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<uint32_t>(length[3]) << 24);
  if (size > maxSize) return false;
  token.assign(size, '\0');
  return size == 0 || ReceiveAllBytes(fd, token.data(), size);
}

bool NegotiateWithServer(int fd, const std::string& server, NegotiateFailure& failure) {
  GssExchange gss;
  OM_uint32 major = 0;
  gss_OID_set_desc mechs = {1, &kSpnego};
  major = gss_acquire_cred(&gss.minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &gss.credentials,
                           nullptr, nullptr);
  if (GSS_ERROR(major)) {
    Fail(failure, u"AcquireCreds_failed", u"AcquireCreds failed", major);
    return false;
  }
  const std::string service = "HTTP@" + server;
  gss_buffer_desc name = {service.size(), const_cast<char*>(service.data())};
  major = gss_import_name(&gss.minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &gss.target);
  if (GSS_ERROR(major)) {
    Fail(failure, u"InitializeSecurityContext_failed", u"InitializeSecurityContext failed", major);
    return false;
  }

  std::string incoming;
  bool first = true;
  for (;;) {
    gss_buffer_desc in = {incoming.size(), incoming.data()};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    major = gss_init_sec_context(&gss.minor, gss.credentials, &gss.context, gss.target, &kSpnego, GSS_C_CONF_FLAG, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, first ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr,
                                 nullptr);
    if (GSS_ERROR(major)) {
      if (out.value) gss_release_buffer(&gss.minor, &out);
      if (first)
        Fail(failure, u"InitializeSecurityContext_failed", u"InitializeSecurityContext failed", major);
      else
        Fail(failure, u"GenClientContext_failed", u"GenClientContext failed", major);
      return false;
    }
    bool sent = true;
    if (out.length > 0) sent = SendTokenMessage(fd, out.value, static_cast<uint32_t>(out.length));
    if (out.value) gss_release_buffer(&gss.minor, &out);
    if (!sent) {
      if (first)
        Fail(failure, u"Send_message_failed", u"Send message failed", SocketError());
      else
        Fail(failure, u"Send_message_2_failed", u"Send message 2  failed", SocketError());
      return false;
    }
    first = false;
    if (!(major & GSS_S_CONTINUE_NEEDED)) return true;
    if (!ReceiveTokenMessage(fd, incoming)) {
      Fail(failure, u"Receive_message_failed", u"Receive message failed", SocketError());
      return false;
    }
  }
}
