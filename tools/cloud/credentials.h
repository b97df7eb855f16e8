#pragma once

// The cloud's own certificate authority and the TLS server certificate it issues, kept in the
// state folder so that clients trust the same ca.pem across restarts.

#include <string>
#include <vector>

#include "lib/utils/error.h"

namespace corvqxia::tools::cloud {

// File names in the state folder.
inline constexpr char kCaCertificateFile[] = "ca.pem";
inline constexpr char kCaKeyFile[] = "ca.key";
inline constexpr char kServerCertificateFile[] = "server.pem";
inline constexpr char kServerKeyFile[] = "server.key";

struct ServerCredentials {
  std::string ca_file;  // the path of ca.pem, for SSL_CERT_FILE
  std::string certificate_pem;
  std::string private_key_pem;
};

// Loads the CA and the server certificate from `state_dir`, making what is missing: a new CA when
// ca.pem or ca.key is missing or unreadable, and a new server certificate when server.pem or
// server.key is missing, was not issued by the CA, expires within a day or does not cover every
// one of `server_names` (DNS names or IP addresses). Keys are P-256; key files are mode 0600.
Result<ServerCredentials> LoadOrMakeCredentials(const std::string& state_dir,
                                                const std::vector<std::string>& server_names);

}  // namespace corvqxia::tools::cloud
