#include "lib/websocket/connection.h"

#include <fmt/format.h>

#include "lib/crypto/base64.h"
#include "lib/protocol/codec.h"
#include "lib/protocol/device.h"
#include "lib/runtime/config_manager.h"
#include "lib/websocket/log.h"
#include "lib/websocket/proxy.h"

namespace corvqxia::websocket {
namespace {

constexpr char kWebsocketPath[] = "/ws/v1/websocket";
constexpr char kHttpsPort[] = "443";
constexpr int kHttpForbidden = 403;

std::string serverAddress(const std::string& domain) {
  return fmt::format("wss://{}{}", domain, kWebsocketPath);
}

// The cloud's URL, parsed; a host too long for TLS to name fails.
Result<Url> parseServerUrl(const std::string& address) {
  Result<Url> url = ParseUrl(address);
  if (!url.ok()) return url.error();
  if (url->host.size() > kMaxHostNameSize) {
    return Error::New(
        fmt::format("domain too long: its host has {} bytes, more than the {} TLS can send",
                    url->host.size(), kMaxHostNameSize));
  }
  return url;
}

// Fails when the X-QX-User-Info value is too long for the request, which only a long tenant makes.
Error checkClientInfoHeader(std::string_view value) {
  if (value.size() <= kMaxHeaderValueSize) return {};
  return Error::New(fmt::format(
      "tenant too long: the {} header would take {} bytes, more than the {} a request can carry",
      kUserInfoHeader, value.size(), kMaxHeaderValueSize));
}

// The GET request for `url` without a body, as signing sees it.
sign::Request getRequest(const Url& url) {
  sign::Request request;
  request.method = "GET";
  request.host = url.Authority();
  request.path = url.path;
  request.raw_query = url.raw_query;
  return request;
}

}  // namespace

const Error& ErrServerRejected() {
  static const Error error = Error::New("server rejected");
  return error;
}

Error CheckConnectionSettings(const std::string& device_identity, const std::string& tenant,
                              const std::string& domain) {
  Result<Url> url = parseServerUrl(serverAddress(domain));
  if (!url.ok()) return url.error();
  Result<std::string> client_info = getClientInfoHeader(device_identity, tenant);
  if (!client_info.ok()) return client_info.error();
  return checkClientInfoHeader(*client_info);
}

Result<ConnectionInfo> collectConnectionInfo(const PrivateKeyFunc& get_private_key) {
  ConnectionInfo info;
  Result<std::string> tenant = runtime::GetConfig(runtime::kTenantConfig);
  if (!tenant.ok()) {
    Log().Error("GetConfig for tenant failed {}", tenant.error());
    return tenant.error();
  }
  info.tenant = *tenant;
  Result<std::string> domain = runtime::GetConfig(runtime::kDomainConfig);
  if (!domain.ok()) {
    Log().Error("GetConfig for domain failed {}", domain.error());
    return domain.error();
  }
  info.domain = *domain;
  Result<crypto::SecretBytes> private_key = get_private_key();
  if (!private_key.ok()) {
    Log().Error("GetPrivateKey failed {}", private_key.error());
    return private_key.error();
  }
  info.private_key = std::move(*private_key);
  return info;
}

Result<std::string> getSignData(std::string_view private_key, const sign::Request& request) {
  Result<std::string> sign_string = sign::GetSignString(request, sign::GetSignFieldValueDefault);
  if (!sign_string.ok()) return sign_string.error();
  Result<std::string> signature = sign::RsaSignWithSha256(private_key, *sign_string);
  if (!signature.ok()) return signature.error();
  return crypto::Base64Encode(crypto::AsBytes(*signature));
}

Result<std::string> getClientInfoHeader(const std::string& device_identity,
                                        const std::string& tenant) {
  const protocol::WebsocketClientInfo info{tenant, protocol::kClientRoleDevice, device_identity};
  Result<std::string> json = protocol::EncodeJson(info);
  if (!json.ok()) return json.error();
  Log().Debug("Connection Info '{}'", *json);
  return crypto::Base64Encode(crypto::AsBytes(*json));
}

Result<std::shared_ptr<ConnectionInterface>> GetConnection(const std::string& device_identity,
                                                           const std::string& tenant,
                                                           const std::string& domain,
                                                           std::string_view private_key,
                                                           const DialOptions& options) {
  const std::string url = serverAddress(domain);
  Log().Info("serverAddr is '{}'", url);
  Result<Url> parsed = parseServerUrl(url);
  if (!parsed.ok()) return parsed.error();
  const sign::Request request = getRequest(*parsed);
  Result<std::string> signature = getSignData(private_key, request);
  if (!signature.ok()) return signature.error();
  Result<std::string> client_info = getClientInfoHeader(device_identity, tenant);
  if (!client_info.ok()) return client_info.error();
  RETURN_IF_ERROR(checkClientInfoHeader(*client_info));

  DialRequest dial{.host = parsed->host,
                   .port = parsed->port.empty() ? kHttpsPort : parsed->port,
                   .authority = request.host,
                   .target = request.RequestUri(),
                   .headers = {{kSignatureHeader, *signature}, {kUserInfoHeader, *client_info}},
                   .proxy = std::nullopt};
  Result<std::optional<Url>> proxy = ProxyFromEnvironment(dial.host, dial.port);
  DialResult result;
  if (proxy.ok()) {
    dial.proxy = std::move(*proxy);
    result = DialWebsocket(dial, options);
  } else {
    result.error = proxy.error();
  }

  if (result.http_status == kHttpForbidden) {
    Log().Warning("server rejected");
    return ErrServerRejected();
  }
  if (!result.error.ok()) {
    Log().Warning("fail to dial");
    return result.error;
  }
  return result.connection;
}

}  // namespace corvqxia::websocket
