#include "lib/websocket/proxy.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <cstdlib>
#include <set>

#include "lib/utils/mutex.h"
#include "lib/websocket/log.h"

namespace corvqxia::websocket {
namespace {

namespace ip = boost::asio::ip;

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower;
}

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<ip::address> ParseAddress(std::string_view text) {
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// Whether `address` lies in the CIDR network `cidr`; false when `cidr` is not one.
bool InNetwork(std::string_view cidr, const ip::address& address) {
  boost::system::error_code ec;
  if (address.is_v4()) {
    const ip::network_v4 network = ip::make_network_v4(std::string(cidr), ec);
    if (ec) return false;
    return network.network() == ip::network_v4(address.to_v4(), network.prefix_length()).network();
  }
  const ip::network_v6 network = ip::make_network_v6(std::string(cidr), ec);
  if (ec) return false;
  return network.network() == ip::network_v6(address.to_v6(), network.prefix_length()).network();
}

// One NO_PROXY entry split into its host and optional port.
struct Entry {
  std::string_view host;
  std::string_view port;
};

Entry SplitEntry(std::string_view entry) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return {entry, {}};
    const std::string_view after = entry.substr(close + 1);
    return {entry.substr(1, close - 1), after.starts_with(':') ? after.substr(1) : after};
  }
  const std::size_t colon = entry.find(':');
  // More than one colon: an IPv6 address without a port.
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
    return {entry, {}};
  }
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

bool EntryExcludes(std::string_view entry, const std::string& host,
                   const std::optional<ip::address>& host_address, std::string_view port) {
  if (entry.find('/') != std::string_view::npos) {
    return host_address && InNetwork(entry, *host_address);
  }
  const auto [entry_host, entry_port] = SplitEntry(entry);
  if (entry_host.empty()) return false;
  if (!entry_port.empty() && entry_port != port) return false;
  if (const std::optional<ip::address> entry_address = ParseAddress(entry_host)) {
    return host_address && *host_address == *entry_address;
  }
  std::string_view domain = entry_host;
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  if (domain.starts_with('.')) return host.ends_with(domain);
  return host == domain || host.ends_with(fmt::format(".{}", domain));
}

// The scheme of a proxy variable's value, lower case; "http" when it names none.
std::string ProxyScheme(std::string_view value) {
  const std::size_t end = value.find("://");
  return end == std::string_view::npos ? "http" : Lower(value.substr(0, end));
}

// The proxy values warned about so far.
struct WarnedValues {
  Mutex lock;
  std::set<std::string> values GUARDED_BY(lock);
};

// Logs that `name`, a variable for every protocol, is ignored: once per distinct value.
void WarnIgnored(const char* name, const std::string& value) {
  // Never destroyed: a connection attempt may still run while the process exits.
  static WarnedValues* const warned = new WarnedValues;
  {
    MutexLock hold(warned->lock);
    if (!warned->values.insert(value).second) return;
  }
  // The value itself may hold a password: only its scheme is named.
  Log().Warning("{} ignored: the connection goes through an http proxy only, not {}", name,
                ProxyScheme(value));
}

}  // namespace

std::string ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool NoProxyExcludes(std::string_view no_proxy, std::string_view host, std::string_view port) {
  const std::string lower_host = Lower(host);
  const std::optional<ip::address> host_address = ParseAddress(lower_host);
  const std::string lower = Lower(no_proxy);
  std::string_view rest = lower;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && EntryExcludes(entry, lower_host, host_address, port)) return true;
  }
  return false;
}

Result<std::optional<Url>> ProxyFromEnvironment(std::string_view host, std::string_view port,
                                                const EnvLookup& env) {
  std::string proxy;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    proxy = env(name);
    if (proxy.empty()) continue;
    // The variables for every protocol often name a SOCKS proxy meant for other programs: one of
    // another scheme is passed over instead of failing every connection.
    if (Lower(name) != "all_proxy" || ProxyScheme(proxy) == "http") break;
    WarnIgnored(name, proxy);
    proxy.clear();
  }
  if (proxy.empty()) return std::optional<Url>();
  std::string no_proxy = env("NO_PROXY");
  if (no_proxy.empty()) no_proxy = env("no_proxy");
  if (NoProxyExcludes(no_proxy, host, port)) return std::optional<Url>();

  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  Result<Url> url = ParseUrl(proxy);
  if (!url.ok()) return Error::Wrap("invalid proxy address", url.error());
  if (url->scheme != "http") {
    return Error::Wrap("invalid proxy address",
                       Error::New(fmt::format("scheme {} is not supported", url->scheme)));
  }
  return std::optional<Url>(std::move(*url));
}

}  // namespace corvqxia::websocket
