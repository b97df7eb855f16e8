#pragma once

// Proxy selection from the environment, for the TLS connection to the identity cloud.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/error.h"
#include "lib/websocket/url.h"

namespace corvqxia::websocket {

// The value of an environment variable; empty when it is not set.
using EnvLookup = std::function<std::string(const char* name)>;

// The process's environment.
std::string ProcessEnvironment(const char* name);

// The proxy through which to reach `host`:`port` over TLS, or nullopt for a direct connection.
// The proxy is the first non-empty one of HTTPS_PROXY, https_proxy, ALL_PROXY and all_proxy, an
// "http://" URL ("http://" is assumed when the value has no scheme), unless NO_PROXY (or no_proxy
// when NO_PROXY is empty) excludes the host. ALL_PROXY or all_proxy with another scheme (such as
// "socks5://") is passed over as if unset, with a warning logged once per distinct value. Fails
// with "invalid proxy address (...)" when the chosen value is not an http URL with a host.
Result<std::optional<Url>> ProxyFromEnvironment(std::string_view host, std::string_view port,
                                                const EnvLookup& env = ProcessEnvironment);

// Whether a NO_PROXY value excludes `host`:`port`. The value is a comma-separated list, matched
// without regard to case: "*" excludes every host; an address ("10.1.2.3", "::1") or a network in
// CIDR notation ("10.0.0.0/8") excludes the addresses it names; a name excludes itself and its
// subdomains ("example.com" covers "a.example.com"), and ".example.com" or "*.example.com" the
// subdomains only. A name or address may carry ":port" (IPv6 in brackets) to apply to that port
// only.
bool NoProxyExcludes(std::string_view no_proxy, std::string_view host, std::string_view port);

}  // namespace corvqxia::websocket
