#include "lib/auto_update/download.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/platform/file.h"
#include "lib/utils/duration.h"
#include "lib/websocket/proxy.h"
#include "lib/websocket/url.h"

namespace corvqxia::auto_update {

const Error kTooLarge = Error::New("installer too large");

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// libcurl's process-wide set-up, once, before the first handle; never undone, since a download may
// still run while the process exits.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one hop's callbacks share.
struct Transfer {
  CURL* easy;
  platform::File& file;
  const DownloadLimits& limits;
  const Context& cancel;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t written = 0;
  Error failure{};  // why a callback stopped the transfer
  // When the count of bytes received last changed.
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
};

bool isRedirect(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status >= 300 && status < 400;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // A redirect's own body is not the installer.
  if (isRedirect(transfer.easy)) return bytes;
  if (transfer.written + bytes > transfer.limits.maxSize) {
    transfer.failure = kTooLarge;
    return 0;
  }
  if (Error error = transfer.file.Write(std::string_view(data, bytes))) {
    transfer.failure = error;
    return 0;
  }
  transfer.written += bytes;
  return bytes;
}

Error pastDeadline(const DownloadLimits& limits) {
  return Error::New(fmt::format("download not done within {}", DurationText(limits.deadline)));
}

// Called about once a second, and whenever bytes arrive: ends the transfer on cancellation, at
// the deadline and when nothing has arrived for the stall time-out.
int checkProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  if (transfer.cancel.Cancelled()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (now >= transfer.deadline) {
    transfer.failure = pastDeadline(transfer.limits);
    return 1;
  }
  if (received != transfer.received) {
    transfer.received = received;
    transfer.lastProgress = now;
  } else if (now - transfer.lastProgress >= transfer.limits.stallTimeout) {
    transfer.failure =
        Error::New(fmt::format("no data for {}", DurationText(transfer.limits.stallTimeout)));
    return 1;
  }
  return 0;
}

// The TLS trust of the cloud connection: OpenSSL's default locations, SSL_CERT_FILE included.
CURLcode trustDefaultPaths(CURL*, void* ssl_context, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_context)) == 1
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

// `url` parsed, when its scheme is one that `limits` accept.
Result<websocket::Url> acceptedUrl(const std::string& url, const DownloadLimits& limits) {
  Result<websocket::Url> parsed = websocket::ParseUrl(url);
  if (!parsed.ok()) return parsed.error();
  if (parsed->scheme == "http" && !limits.allowHttp) {
    return Error::New(
        fmt::format("refused plain HTTP for '{}': HTTPS only", websocket::RedactedUrl(url)));
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Error::New(fmt::format("unsupported scheme {}", parsed->scheme));
  }
  return parsed;
}

// Points `easy` at the proxy that the environment names for `url`'s host, or at none (libcurl
// would otherwise read proxy variables of its own).
Error setProxy(CURL* easy, const websocket::Url& url) {
  const std::string port = url.port.empty() ? (url.scheme == "https" ? "443" : "80") : url.port;
  Result<std::optional<websocket::Url>> proxy = websocket::ProxyFromEnvironment(url.host, port);
  if (!proxy.ok()) return proxy.error();
  if (!*proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return {};
  }
  const std::string address = "http://" + (*proxy)->HostPort("80");
  curl_easy_setopt(easy, CURLOPT_PROXY, address.c_str());
  if (!(*proxy)->user.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, (*proxy)->user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, (*proxy)->password.c_str());
  }
  return {};
}

// One GET of `url` into `file`: the absolute address it redirects to, or empty once the body of
// an answer that is not a redirect has been written.
Result<std::string> fetch(const std::string& url, platform::File& file,
                          const DownloadLimits& limits,
                          std::chrono::steady_clock::time_point deadline, const Context& cancel) {
  ASSIGN_OR_RETURN(const websocket::Url parsed, acceptedUrl(url, limits));
  if (std::chrono::steady_clock::now() >= deadline) return pastDeadline(limits);
  const Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return Error::New("cannot create an HTTP client");
  CURL* handle = easy.get();
  Transfer transfer{.easy = handle,
                    .file = file,
                    .limits = limits,
                    .cancel = cancel,
                    .deadline = deadline,
                    .written = 0,
                    .failure = {}};
  RETURN_IF_ERROR(setProxy(handle, parsed));
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, limits.allowHttp ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(
      handle, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(
          std::chrono::ceil<std::chrono::milliseconds>(limits.connectTimeout).count()));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxSize));
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, trustDefaultPaths);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.failure) return transfer.failure;
  if (code == CURLE_FILESIZE_EXCEEDED) return kTooLarge;
  if (code == CURLE_ABORTED_BY_CALLBACK) return Error::New("download cancelled");
  if (code != CURLE_OK) {
    return Error::New(
        fmt::format("GET failed: {}", message[0] != '\0' ? message : curl_easy_strerror(code)));
  }
  char* location = nullptr;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr && isRedirect(handle)) return std::string(location);
  return std::string();
}

}  // namespace

Error downloadFile(const std::string& path, const std::string& url, const DownloadLimits& limits,
                   const Context& cancel) {
  initCurl();
  Result<std::unique_ptr<platform::File>> file =
      platform::File::Open(path, platform::OpenMode::kCreateNew, 0600);
  if (!file.ok()) return file.error();
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  std::string next = url;
  for (int redirects = 0;; ++redirects) {
    ASSIGN_OR_RETURN(next, fetch(next, **file, limits, deadline, cancel));
    if (next.empty()) break;
    if (redirects == limits.maxRedirects) {
      return Error::New(fmt::format("stopped after {} redirects", limits.maxRedirects));
    }
  }
  RETURN_IF_ERROR((*file)->Sync());
  return (*file)->Close();
}

}  // namespace corvqxia::auto_update
