#include "tools/wss_server/pki.h"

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

namespace corvqxia::tools::wss {
namespace {

constexpr long kValidBefore = 3600;  // seconds before it is made, for clocks a little behind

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
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBefore) == nullptr ||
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

// The certificate and key of `pair`, parsed; null pointers when either does not parse.
struct Parsed {
  X509Ptr cert;
  PkeyPtr key;
};

Parsed Parse(const CertifiedKey& pair) {
  return {ParseCertificate(pair.certificate_pem), ParsePrivateKey(pair.private_key_pem)};
}

// Signs `cert` with `signer_key` and gives it with `key` in PEM.
Result<CertifiedKey> Finish(X509* cert, EVP_PKEY* key, EVP_PKEY* signer_key) {
  if (X509_sign(cert, signer_key, EVP_sha256()) <= 0) {
    return crypto::OpenSslError("signing a certificate");
  }
  Result<std::string> cert_pem = CertificatePem(cert);
  if (!cert_pem.ok()) return cert_pem.error();
  Result<std::string> key_pem = PrivateKeyPem(key);
  if (!key_pem.ok()) return key_pem.error();
  return CertifiedKey{std::move(*cert_pem), std::move(*key_pem)};
}

}  // namespace

Result<CertifiedKey> MakeCertificateAuthority(const std::string& common_name,
                                              std::chrono::seconds lifetime) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return crypto::OpenSslError("generating the CA key");
  Result<X509Ptr> cert = NewCertificate(key.get(), common_name, lifetime.count(), nullptr);
  if (!cert.ok()) return cert.error();
  RETURN_IF_ERROR(
      AddExtension(cert->get(), cert->get(), NID_basic_constraints, "critical,CA:TRUE"));
  RETURN_IF_ERROR(
      AddExtension(cert->get(), cert->get(), NID_key_usage, "critical,keyCertSign,cRLSign"));
  return Finish(cert->get(), key.get(), key.get());
}

Result<CertifiedKey> IssueServerCertificate(const CertifiedKey& ca,
                                            const std::vector<std::string>& names,
                                            std::chrono::seconds lifetime) {
  const Parsed issuer = Parse(ca);
  if (!issuer.cert || !issuer.key) return Error::New("the CA's certificate or key does not parse");
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return crypto::OpenSslError("generating the server key");
  const std::string common_name = names.empty() ? "localhost" : names.front();
  Result<X509Ptr> cert =
      NewCertificate(key.get(), common_name, lifetime.count(), issuer.cert.get());
  if (!cert.ok()) return cert.error();
  RETURN_IF_ERROR(
      AddExtension(cert->get(), issuer.cert.get(), NID_basic_constraints, "critical,CA:FALSE"));
  RETURN_IF_ERROR(
      AddExtension(cert->get(), issuer.cert.get(), NID_key_usage, "critical,digitalSignature"));
  RETURN_IF_ERROR(AddExtension(cert->get(), issuer.cert.get(), NID_ext_key_usage, "serverAuth"));
  std::string alt_names;
  for (const std::string& name : names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (IsIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  if (!alt_names.empty()) {
    RETURN_IF_ERROR(AddExtension(cert->get(), issuer.cert.get(), NID_subject_alt_name, alt_names));
  }
  return Finish(cert->get(), key.get(), issuer.key.get());
}

bool IsCertifiedKey(const CertifiedKey& pair) {
  const Parsed parsed = Parse(pair);
  const bool matches =
      parsed.cert && parsed.key && X509_check_private_key(parsed.cert.get(), parsed.key.get()) == 1;
  ERR_clear_error();
  return matches;
}

bool ServerCertificateFits(const CertifiedKey& server, const CertifiedKey& ca,
                           const std::vector<std::string>& names, std::chrono::seconds margin) {
  const Parsed cert = Parse(server);
  const Parsed issuer = Parse(ca);
  const bool fits = [&] {
    if (!cert.cert || !issuer.key) return false;
    if (X509_verify(cert.cert.get(), issuer.key.get()) != 1) return false;
    time_t until = time(nullptr) + margin.count();
    if (X509_cmp_time(X509_get0_notAfter(cert.cert.get()), &until) <= 0) return false;
    for (const std::string& name : names) {
      const int covered = IsIpAddress(name) ? X509_check_ip_asc(cert.cert.get(), name.c_str(), 0)
                                            : X509_check_host(cert.cert.get(), name.data(),
                                                              name.size(), 0, nullptr);
      if (covered != 1) return false;
    }
    return true;
  }();
  ERR_clear_error();
  return fits;
}

}  // namespace corvqxia::tools::wss
