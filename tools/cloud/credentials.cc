#include "tools/cloud/credentials.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <ctime>
#include <memory>

#include "lib/crypto/openssl_error.h"
#include "lib/platform/file.h"

namespace corvqxia::tools::cloud {
namespace {

constexpr long kDay = 24 * 3600;
constexpr long kCaLifetime = 10 * 365 * kDay;
constexpr long kServerLifetime = 365 * kDay;
constexpr int kPublicFileMode = 0644;
constexpr int kKeyFileMode = 0600;

struct OpenSslDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter>;

bool IsIpAddress(const std::string& name) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  return !ec;
}

Error AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (extension == nullptr) return crypto::OpenSslError("making a certificate extension");
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  if (!added) return crypto::OpenSslError("adding a certificate extension");
  return {};
}

// A certificate for `key` named `common_name`, not yet signed, issued by `issuer` (by itself when
// null), valid from an hour ago for `lifetime` seconds.
Result<X509Ptr> NewCertificate(EVP_PKEY* key, const std::string& common_name, long lifetime,
                               X509* issuer) {
  X509Ptr cert(X509_new());
  if (!cert) return crypto::OpenSslError("making a certificate");
  // A random serial, so that a re-issued certificate never repeats one a client has seen.
  ASN1_INTEGER* serial = X509_get_serialNumber(cert.get());
  BIGNUM* random = BN_new();
  const bool serial_set = random != nullptr &&
                          BN_rand(random, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                          BN_to_ASN1_INTEGER(random, serial) != nullptr;
  BN_free(random);
  if (!serial_set || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return crypto::OpenSslError("filling a certificate");
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) != 1) {
    return crypto::OpenSslError("naming a certificate");
  }
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) {
    return crypto::OpenSslError("setting a certificate's issuer");
  }
  RETURN_IF_ERROR(AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash"));
  RETURN_IF_ERROR(AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always"));
  return cert;
}

Result<std::string> CertificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    return crypto::OpenSslError("writing a certificate");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string> PrivateKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return crypto::OpenSslError("writing a private key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

X509Ptr ParseCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return cert;
}

PkeyPtr ParsePrivateKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return key;
}

// A certificate and its key as stored in two files of the state folder.
struct StoredPair {
  X509Ptr cert;
  PkeyPtr key;
  std::string cert_pem;
  std::string key_pem;
};

// The pair in `cert_file` and `key_file`; empty pointers when either is missing, unreadable or the
// two do not belong together.
StoredPair ReadPair(const std::string& cert_file, const std::string& key_file) {
  StoredPair pair;
  Result<std::string> cert_pem = platform::ReadFile(cert_file);
  Result<std::string> key_pem = platform::ReadFile(key_file);
  if (!cert_pem.ok() || !key_pem.ok()) return pair;
  X509Ptr cert = ParseCertificate(*cert_pem);
  PkeyPtr key = ParsePrivateKey(*key_pem);
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return pair;
  }
  pair.cert = std::move(cert);
  pair.key = std::move(key);
  pair.cert_pem = std::move(*cert_pem);
  pair.key_pem = std::move(*key_pem);
  return pair;
}

Error WritePair(const StoredPair& pair, const std::string& cert_file, const std::string& key_file) {
  RETURN_IF_ERROR(platform::WriteFileAtomically(key_file, pair.key_pem, kKeyFileMode));
  return platform::WriteFileAtomically(cert_file, pair.cert_pem, kPublicFileMode);
}

// Signs `cert` with `signer_key` and fills the PEM texts of `pair`.
Error Finish(X509Ptr cert, PkeyPtr key, EVP_PKEY* signer_key, StoredPair& pair) {
  if (X509_sign(cert.get(), signer_key, EVP_sha256()) <= 0) {
    return crypto::OpenSslError("signing a certificate");
  }
  Result<std::string> cert_pem = CertificatePem(cert.get());
  if (!cert_pem.ok()) return cert_pem.error();
  Result<std::string> key_pem = PrivateKeyPem(key.get());
  if (!key_pem.ok()) return key_pem.error();
  pair.cert = std::move(cert);
  pair.key = std::move(key);
  pair.cert_pem = std::move(*cert_pem);
  pair.key_pem = std::move(*key_pem);
  return {};
}

Result<StoredPair> MakeCa() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return crypto::OpenSslError("generating the CA key");
  Result<X509Ptr> cert =
      NewCertificate(key.get(), "Corvqxia Development Cloud CA", kCaLifetime, nullptr);
  if (!cert.ok()) return cert.error();
  RETURN_IF_ERROR(
      AddExtension(cert->get(), cert->get(), NID_basic_constraints, "critical,CA:TRUE"));
  RETURN_IF_ERROR(
      AddExtension(cert->get(), cert->get(), NID_key_usage, "critical,keyCertSign,cRLSign"));
  StoredPair pair;
  EVP_PKEY* signer = key.get();
  RETURN_IF_ERROR(Finish(std::move(*cert), std::move(key), signer, pair));
  return pair;
}

Result<StoredPair> MakeServer(const StoredPair& ca, const std::vector<std::string>& names) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return crypto::OpenSslError("generating the server key");
  const std::string common_name = names.empty() ? "localhost" : names.front();
  Result<X509Ptr> cert = NewCertificate(key.get(), common_name, kServerLifetime, ca.cert.get());
  if (!cert.ok()) return cert.error();
  RETURN_IF_ERROR(
      AddExtension(cert->get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE"));
  RETURN_IF_ERROR(
      AddExtension(cert->get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature"));
  RETURN_IF_ERROR(AddExtension(cert->get(), ca.cert.get(), NID_ext_key_usage, "serverAuth"));
  std::string alt_names;
  for (const std::string& name : names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (IsIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  if (!alt_names.empty()) {
    RETURN_IF_ERROR(AddExtension(cert->get(), ca.cert.get(), NID_subject_alt_name, alt_names));
  }
  StoredPair pair;
  RETURN_IF_ERROR(Finish(std::move(*cert), std::move(key), ca.key.get(), pair));
  return pair;
}

// Whether `server` was issued by `ca`, stays valid for another day and covers every name.
bool ServerStillFits(const StoredPair& server, const StoredPair& ca,
                     const std::vector<std::string>& names) {
  const bool fits = [&] {
    if (X509_verify(server.cert.get(), ca.key.get()) != 1) return false;
    time_t tomorrow = time(nullptr) + kDay;
    if (X509_cmp_time(X509_get0_notAfter(server.cert.get()), &tomorrow) <= 0) return false;
    for (const std::string& name : names) {
      const int covered = IsIpAddress(name) ? X509_check_ip_asc(server.cert.get(), name.c_str(), 0)
                                            : X509_check_host(server.cert.get(), name.data(),
                                                              name.size(), 0, nullptr);
      if (covered != 1) return false;
    }
    return true;
  }();
  ERR_clear_error();
  return fits;
}

}  // namespace

Result<ServerCredentials> LoadOrMakeCredentials(const std::string& state_dir,
                                                const std::vector<std::string>& server_names) {
  RETURN_IF_ERROR(platform::CreateDirectories(state_dir));
  const std::string ca_cert_file = platform::JoinPath(state_dir, kCaCertificateFile);
  const std::string ca_key_file = platform::JoinPath(state_dir, kCaKeyFile);
  const std::string server_cert_file = platform::JoinPath(state_dir, kServerCertificateFile);
  const std::string server_key_file = platform::JoinPath(state_dir, kServerKeyFile);

  StoredPair ca = ReadPair(ca_cert_file, ca_key_file);
  if (!ca.cert) {
    Result<StoredPair> made = MakeCa();
    if (!made.ok()) return Error::Wrap("making the CA", made.error());
    ca = std::move(*made);
    RETURN_IF_ERROR(WritePair(ca, ca_cert_file, ca_key_file));
  }
  StoredPair server = ReadPair(server_cert_file, server_key_file);
  if (!server.cert || !ServerStillFits(server, ca, server_names)) {
    Result<StoredPair> made = MakeServer(ca, server_names);
    if (!made.ok()) return Error::Wrap("making the server certificate", made.error());
    server = std::move(*made);
    RETURN_IF_ERROR(WritePair(server, server_cert_file, server_key_file));
  }
  return ServerCredentials{ca_cert_file, server.cert_pem, server.key_pem};
}

}  // namespace corvqxia::tools::cloud
