#include "tools/cloud/credentials.h"

#include <optional>

#include "lib/platform/file.h"
#include "tools/wss_server/pki.h"

namespace corvqxia::tools::cloud {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kDay = 24h;
constexpr std::chrono::seconds kCaLifetime = 10 * 365 * kDay;
constexpr std::chrono::seconds kServerLifetime = 365 * kDay;
constexpr int kPublicFileMode = 0644;
constexpr int kKeyFileMode = 0600;

// The pair in `cert_file` and `key_file`; nothing when either is missing or unreadable, or the two
// do not belong together.
std::optional<wss::CertifiedKey> ReadPair(const std::string& cert_file,
                                          const std::string& key_file) {
  Result<std::string> cert_pem = platform::ReadFile(cert_file);
  Result<std::string> key_pem = platform::ReadFile(key_file);
  if (!cert_pem.ok() || !key_pem.ok()) return std::nullopt;
  wss::CertifiedKey pair{std::move(*cert_pem), std::move(*key_pem)};
  if (!wss::IsCertifiedKey(pair)) return std::nullopt;
  return pair;
}

Error WritePair(const wss::CertifiedKey& pair, const std::string& cert_file,
                const std::string& key_file) {
  RETURN_IF_ERROR(platform::WriteFileAtomically(key_file, pair.private_key_pem, kKeyFileMode));
  return platform::WriteFileAtomically(cert_file, pair.certificate_pem, kPublicFileMode);
}

}  // namespace

Result<ServerCredentials> LoadOrMakeCredentials(const std::string& state_dir,
                                                const std::vector<std::string>& server_names) {
  RETURN_IF_ERROR(platform::CreateDirectories(state_dir));
  const std::string ca_cert_file = platform::JoinPath(state_dir, kCaCertificateFile);
  const std::string ca_key_file = platform::JoinPath(state_dir, kCaKeyFile);
  const std::string server_cert_file = platform::JoinPath(state_dir, kServerCertificateFile);
  const std::string server_key_file = platform::JoinPath(state_dir, kServerKeyFile);

  std::optional<wss::CertifiedKey> ca = ReadPair(ca_cert_file, ca_key_file);
  if (!ca) {
    Result<wss::CertifiedKey> made =
        wss::MakeCertificateAuthority("Corvqxia Development Cloud CA", kCaLifetime);
    if (!made.ok()) return Error::Wrap("making the CA", made.error());
    ca = std::move(*made);
    RETURN_IF_ERROR(WritePair(*ca, ca_cert_file, ca_key_file));
  }
  std::optional<wss::CertifiedKey> server = ReadPair(server_cert_file, server_key_file);
  if (!server || !wss::ServerCertificateFits(*server, *ca, server_names, kDay)) {
    Result<wss::CertifiedKey> made =
        wss::IssueServerCertificate(*ca, server_names, kServerLifetime);
    if (!made.ok()) return Error::Wrap("making the server certificate", made.error());
    server = std::move(*made);
    RETURN_IF_ERROR(WritePair(*server, server_cert_file, server_key_file));
  }
  return ServerCredentials{ca_cert_file, server->certificate_pem, server->private_key_pem};
}

}  // namespace corvqxia::tools::cloud
