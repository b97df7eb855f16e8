#include "tools/cloud/console.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "lib/protocol/message.h"

namespace corvqxia::tools::cloud {
namespace {

constexpr unsigned kFirstFailure = 400;
constexpr unsigned kUnauthorized = 401;
constexpr unsigned kForbidden = 403;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view ContentTypeOf(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

constexpr std::array<std::pair<ConsoleTopic, std::string_view>, 5> kTopicNames = {{
    {kTopicDevices, "devices"},
    {kTopicUsers, "users"},
    {kTopicCommands, "commands"},
    {kTopicActivity, "activity"},
    {kTopicMessages, "messages"},
}};

}  // namespace

std::optional<ConsoleFile> FindConsoleFile(std::string_view path) {
  if (path == "/") path = "/index.html";
  if (!path.starts_with('/')) return std::nullopt;
  const std::string_view name = path.substr(1);
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    if (file.name == name) return ConsoleFile{ContentTypeOf(name), file.bytes};
  }
  return std::nullopt;
}

AdminGuard::AdminGuard(std::string ip, std::uint16_t port, AdminToken token)
    : ip_(ip.find(':') == std::string::npos ? std::move(ip) : "[" + ip + "]"),
      port_(std::to_string(port)),
      cookie_name_(fmt::format("corvqxia_admin_{}", port)),
      token_(std::move(token)) {}

bool AdminGuard::ownHost(std::string_view host) const {
  std::string_view port = "80";
  if (const std::size_t colon = host.rfind(':');
      colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  return port == port_ && (EqualNoCase(host, ip_) || EqualNoCase(host, "localhost"));
}

std::optional<AdminRefusal> AdminGuard::hostRefusal(std::optional<std::string_view> host) const {
  if (host && ownHost(*host)) return std::nullopt;
  return AdminRefusal{kForbidden, fmt::format("the Host header {:?} does not name this address",
                                              host.value_or(std::string_view()))};
}

AdminGuard::Credential AdminGuard::credentialOf(const AdminHeaders& request) const {
  constexpr std::string_view kBearer = "Bearer ";
  if (request.authorization && request.authorization->size() > kBearer.size() &&
      EqualNoCase(request.authorization->substr(0, kBearer.size()), kBearer) &&
      token_.Matches(request.authorization->substr(kBearer.size()))) {
    return Credential::kBearer;
  }
  // "name=value; name=value": any cookie of this cloud's name that holds the token.
  std::string_view cookies = request.cookie.value_or(std::string_view());
  while (!cookies.empty()) {
    const std::size_t end = std::min(cookies.find(';'), cookies.size());
    std::string_view pair = cookies.substr(0, end);
    cookies.remove_prefix(std::min(end + 1, cookies.size()));
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == cookie_name_ &&
        token_.Matches(pair.substr(equals + 1))) {
      return Credential::kCookie;
    }
  }
  return Credential::kNone;
}

std::optional<AdminRefusal> AdminGuard::Refusal(const AdminHeaders& request) const {
  if (std::optional<AdminRefusal> refusal = hostRefusal(request.host)) return refusal;
  const Credential credential = credentialOf(request);
  if (credential == Credential::kNone) {
    return AdminRefusal{
        kUnauthorized,
        fmt::format("no administration token: send \"Authorization: Bearer TOKEN\" with the token "
                    "of {}, or open {}?token=TOKEN in a browser",
                    token_.file(), kLoginPath)};
  }
  if (request.method == "GET" || request.method == "HEAD") return std::nullopt;
  const std::optional<std::string_view> origin = request.origin;
  if (!origin) {
    if (credential == Credential::kBearer) return std::nullopt;
    return AdminRefusal{kForbidden, "a change with the console's cookie must carry its Origin"};
  }
  constexpr std::string_view kScheme = "http://";
  if (origin->size() > kScheme.size() && EqualNoCase(origin->substr(0, kScheme.size()), kScheme) &&
      ownHost(origin->substr(kScheme.size()))) {
    return std::nullopt;
  }
  return AdminRefusal{
      kForbidden,
      fmt::format("a request from the origin {:?} may not change anything here", *origin)};
}

std::optional<AdminRefusal> AdminGuard::LoginRefusal(const AdminHeaders& request,
                                                     std::string_view offered) const {
  if (std::optional<AdminRefusal> refusal = hostRefusal(request.host)) return refusal;
  if (token_.Matches(offered)) return std::nullopt;
  return AdminRefusal{kUnauthorized, "not the administration token"};
}

std::string AdminGuard::LoginCookie() const {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name_, token_.value());
}

unsigned TopicsOfAdminRequest(std::string_view method, std::string_view target, unsigned status) {
  if (method == "GET" || method == "HEAD" || status >= kFirstFailure) return 0;
  target = target.substr(0, target.find('?'));
  constexpr std::array<std::pair<std::string_view, ConsoleTopic>, 4> kRoutes = {{
      {"/devices", kTopicDevices},
      {"/users", kTopicUsers},
      {"/commands", kTopicCommands},
      {"/tenants", kTopicUsers},  // password policies and events about users
  }};
  for (const auto& [prefix, topic] : kRoutes) {
    if (target == prefix || target.starts_with(std::string(prefix) + "/")) return topic;
  }
  return 0;
}

unsigned TopicsOfDeviceMessage(std::string_view channel) {
  namespace channel_name = protocol::channel;
  unsigned topics = kTopicMessages;
  if (channel == channel_name::kLog) topics |= kTopicActivity;
  if (channel == channel_name::kSystemInfo || channel == channel_name::kSystemStatus) {
    topics |= kTopicDevices;
  }
  if (channel == channel_name::kCommandFinish) topics |= kTopicCommands;
  if (channel == channel_name::kUserResetPassword || channel == channel_name::kUserRegenOTP) {
    topics |= kTopicUsers;
  }
  return topics;
}

std::string ChangedEvent(unsigned topics) {
  std::vector<std::string> names;
  for (const auto& [topic, name] : kTopicNames) {
    if ((topics & topic) != 0) names.push_back(fmt::format("\"{}\"", name));
  }
  return fmt::format("event: changed\ndata: [{}]\n\n", fmt::join(names, ","));
}

}  // namespace corvqxia::tools::cloud
