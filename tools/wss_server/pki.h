#pragma once

// A certificate authority and the TLS server certificates it issues, in PEM: P-256 keys, SHA-256
// signatures, random serials, valid from an hour before they are made.

#include <chrono>
#include <string>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::tools::wss {

struct CertifiedKey {
  std::string certificate_pem;
  std::string private_key_pem;  // PKCS#8
};

// A self-signed CA certificate named `common_name`, valid for `lifetime`.
Result<CertifiedKey> MakeCertificateAuthority(const std::string& common_name,
                                              std::chrono::seconds lifetime);

// A server certificate issued by `ca` for `names` (DNS names or IP addresses, the first also its
// common name; "localhost" when there is none), valid for `lifetime`.
Result<CertifiedKey> IssueServerCertificate(const CertifiedKey& ca,
                                            const std::vector<std::string>& names,
                                            std::chrono::seconds lifetime);

// Whether the certificate and the key parse and belong together.
bool IsCertifiedKey(const CertifiedKey& pair);

// Whether `server` was issued by `ca`, stays valid for `margin` from now and covers every one of
// `names`.
bool ServerCertificateFits(const CertifiedKey& server, const CertifiedKey& ca,
                           const std::vector<std::string>& names, std::chrono::seconds margin);

}  // namespace corvqxia::tools::wss
