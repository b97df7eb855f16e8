#pragma once

// The signed WebSocket connection to the identity cloud: "wss://" + domain + "/ws/v1/websocket",
// opened with the device's signature and client information in two headers.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/crypto/key2_manager.h"
#include "lib/crypto/secret_bytes.h"
#include "lib/utils/error.h"
#include "lib/websocket/connection_interface.h"
#include "lib/websocket/dial.h"
#include "lib/websocket/sign/sign.h"

namespace corvqxia::websocket {

// The headers of the opening request.
inline constexpr char kSignatureHeader[] = "X-QX-Signature";
inline constexpr char kUserInfoHeader[] = "X-QX-User-Info";

// The longest header value the opening request can carry: the HTTP library keeps the length of a
// header line in 16 bits (value, plus two bytes for its end) and throws beyond it.
inline constexpr std::size_t kMaxHeaderValueSize = 65533;
// The longest host name TLS can send as the server name.
inline constexpr std::size_t kMaxHostNameSize = 255;

// "server rejected": the cloud answered the opening request with HTTP 403, refusing the device.
const Error& ErrServerRejected();

// Checks that the opening request for `device_identity` of `tenant` at `domain` can be sent: the
// domain makes a valid URL whose host fits in kMaxHostNameSize ("domain too long: ..."), and the
// X-QX-User-Info value, Base64 of the JSON that holds the tenant and the identity, fits in
// kMaxHeaderValueSize ("tenant too long: ..."). With an identity of 36 characters (a UUID, as the
// agent presents) a tenant may take 49,074 bytes once encoded as a JSON string. GetConnection
// fails the same way.
Error CheckConnectionSettings(const std::string& device_identity, const std::string& tenant,
                              const std::string& domain);

// Opens the signed connection for the device `device_identity` of `tenant` at `domain`
// (host[:port]), signing with `private_key` (Base64 of a PKCS#1 DER RSA key). TLS verifies the
// server's certificate against OpenSSL's default trust (SSL_CERT_FILE and SSL_CERT_DIR included)
// and its name; a proxy comes from the environment (ProxyFromEnvironment). An HTTP 403 answer gives
// ErrServerRejected; every other failure the dial's error.
Result<std::shared_ptr<ConnectionInterface>> GetConnection(const std::string& device_identity,
                                                           const std::string& tenant,
                                                           const std::string& domain,
                                                           std::string_view private_key,
                                                           const DialOptions& options = {});

// What a connection attempt needs from the data folder and the key store.
struct ConnectionInfo {
  std::string tenant;
  std::string domain;
  crypto::SecretBytes private_key;  // Base64 text of the PKCS#1 DER key, wiped when released
};

// Gives the device's private key.
using PrivateKeyFunc = std::function<Result<crypto::SecretBytes>()>;

// Reads the settings "tenant" and "domain", then the private key, stopping at the first failure,
// which is logged at error level and returned.
Result<ConnectionInfo> collectConnectionInfo(const PrivateKeyFunc& get_private_key = [] {
  return crypto::GetPrivateKey();
});

// The X-QX-Signature value for `request`: Base64 of the RSA signature of its sign string.
Result<std::string> getSignData(std::string_view private_key, const sign::Request& request);

// The X-QX-User-Info value: Base64 of {"tenant":...,"role":"device","uuid":...}.
Result<std::string> getClientInfoHeader(const std::string& device_identity,
                                        const std::string& tenant);

}  // namespace corvqxia::websocket
