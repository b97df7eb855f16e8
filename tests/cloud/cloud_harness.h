#pragma once

// What the cloud's tests share: a cloud served on a thread of its own with its log captured, an
// HTTP client for its administration interface (presenting its token) and a raw TLS client for
// opening requests.

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/http.h"
#include "tests/support/temp_machine_root.h"
#include "tools/cloud/cloud_server.h"

namespace corvqxia::tools::cloud::testing {

using corvqxia::testing::BearerHeaders;
using corvqxia::testing::HttpAnswer;
using corvqxia::testing::HttpRequest;

// Sends `request` (raw HTTP text) over TLS to "HOST:PORT", trusting `ca_file`, and gives the
// status of the answer; 0 when no HTTP answer came.
unsigned RawTlsRequest(const std::string& address, const std::string& ca_file,
                       const std::string& request);

// A cloud with a fresh state folder (or `state_dir`), listening on loopback ports picked by the
// system and served on a thread of its own until the object goes.
class RunningCloud {
 public:
  explicit RunningCloud(std::string state_dir);
  ~RunningCloud();

  CloudServer& server() { return *server_; }
  // The WebSocket address under the name the certificate covers: "localhost:PORT".
  std::string Domain() const;
  // The administration token, read from its file as a script reads it.
  const std::string& token() const { return token_; }
  // One administration request with the token.
  HttpAnswer Admin(const std::string& method, const std::string& target,
                   const std::string& body = "") const;
  // The lines logged so far.
  std::vector<std::string> LogLines() const;
  bool Logged(const std::string& fragment) const;

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::unique_ptr<CloudServer> server_;
  std::string token_;
  std::thread thread_;
};

}  // namespace corvqxia::tools::cloud::testing
