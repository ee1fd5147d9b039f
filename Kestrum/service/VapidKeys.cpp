#include "Kestrum/service/VapidKeys.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <memory>


namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EncoderFree {
  void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Creates the file (never over an existing one) and writes the bytes.
bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  bool ok = done == bytes.size() && close(fd) == 0;
  if (!ok) unlink(path.c_str());
  return ok;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

bool EnsureVapidKeys(const std::string& folder) {
  const std::string privPath = folder + "/vapid_priv.pem";
  const std::string pubPath = folder + "/vapid_pub.pem";
  bool havePriv = access(privPath.c_str(), F_OK) == 0;
  bool havePub = access(pubPath.c_str(), F_OK) == 0;
  if (havePriv || havePub) return havePriv && havePub;

  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return false;
  // RFC 5915 "EC PRIVATE KEY" for the private file, SubjectPublicKeyInfo for the public one.
  std::unique_ptr<BIO, BioFree> privBio(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, BioFree> pubBio(BIO_new(BIO_s_mem()));
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr));
  if (!privBio || !pubBio || !encoder || OSSL_ENCODER_to_bio(encoder.get(), privBio.get()) != 1) return false;
  if (PEM_write_bio_PUBKEY(pubBio.get(), key.get()) != 1) return false;
  std::string privText = BioText(privBio.get());
  std::string pubText = BioText(pubBio.get());
  if (privText.empty() || pubText.empty()) return false;
  if (!WriteNewFile(privPath, privText, 0600)) return false;
  if (!WriteNewFile(pubPath, pubText, 0644)) {
    unlink(privPath.c_str());
    return false;
  }
  return true;
}
