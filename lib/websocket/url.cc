#include "lib/websocket/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace corvqxia::websocket {
namespace {

// The URL itself stays out of the text: a proxy's may hold a password.
Error Invalid(std::string_view reason) {
  return Error::New(fmt::format("invalid URL: {}", reason));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return Error::New("bad escape");
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return Error::New("bad escape");
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

bool IsValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoi(std::string(port)) <= 65535;
}

}  // namespace

std::string BracketIpv6(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]", host);
  return std::string(host);
}

std::string Url::Authority() const {
  return port.empty() ? BracketIpv6(host) : BracketIpv6(host) + ":" + port;
}

std::string Url::HostPort(std::string_view default_port) const {
  return BracketIpv6(host) + ":" + (port.empty() ? std::string(default_port) : port);
}

Result<Url> ParseUrl(std::string_view text) {
  Url url;
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == 0 || scheme_end == std::string_view::npos) return Invalid("no scheme");
  url.scheme = text.substr(0, scheme_end);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t query_start = rest.find('?');
  url.path = rest.substr(0, query_start);
  if (query_start != std::string_view::npos) url.raw_query = rest.substr(query_start + 1);

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    Result<std::string> user = PercentDecode(userinfo.substr(0, colon));
    if (!user.ok()) return Invalid("bad escape in the user name");
    url.user = *user;
    if (colon != std::string_view::npos) {
      Result<std::string> password = PercentDecode(userinfo.substr(colon + 1));
      if (!password.ok()) return Invalid("bad escape in the password");
      url.password = *password;
      url.has_password = true;
    }
  }

  std::string_view port_part;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Invalid("missing ']' in host");
    url.host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return Invalid("bad host");
    has_port = !after.empty();
    if (has_port) port_part = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    has_port = colon != std::string_view::npos;
    if (has_port) port_part = authority.substr(colon + 1);
  }
  if (url.host.empty()) return Invalid("no host");
  if (has_port && !IsValidPort(port_part)) return Invalid("bad port");
  url.port = port_part;
  return url;
}

std::string RedactedUrl(std::string_view text) {
  const Result<Url> url = ParseUrl(text);
  if (!url.ok()) return "(invalid URL)";
  return url->scheme + "://" + url->Authority() + url->path +
         (url->raw_query.empty() ? "" : "?******");
}

}  // namespace corvqxia::websocket
