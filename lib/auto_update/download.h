#pragma once

// One file fetched over HTTP or HTTPS, within limits that keep a slow, endless or huge answer
// from holding the self-update for ever.

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::auto_update {

struct DownloadLimits {
  // Name lookup, TCP, proxy and TLS handshake together.
  Duration connectTimeout = std::chrono::seconds(30);
  // The download is given up when no byte arrives for this long (checked about once a second).
  Duration stallTimeout = std::chrono::seconds(60);
  // The largest body accepted, announced or received.
  std::uint64_t maxSize = std::uint64_t{1} << 30;
  // The redirects followed before the download is given up.
  int maxRedirects = 10;
  // The whole download, every redirect included, is given up after this long (checked about once
  // a second).
  Duration deadline = std::chrono::minutes(30);
  // Plain HTTP, on the first address or on any redirect, is refused unless allowed (for a test
  // cloud that serves no TLS): an installer is run as the agent, and its MD5 is no signature.
  bool allowHttp = false;
};

// Error of a body larger than DownloadLimits::maxSize.
extern const Error kTooLarge;

// GETs `url` and writes the final answer's body, whatever its status, into a new file at `path`
// (mode 0600, created exclusively: an existing file or link there fails the download). Redirects
// are followed, each hop through the proxy that the environment names for its host, as for the
// cloud connection. TLS trusts the system's certificate authorities (SSL_CERT_FILE honoured).
// Errors never show the URL's query or credentials.
// Ends early when `cancel` is cancelled. On failure the file may hold part of a body; the
// caller removes it.
Error downloadFile(const std::string& path, const std::string& url, const DownloadLimits& limits,
                   const Context& cancel);

}  // namespace corvqxia::auto_update
