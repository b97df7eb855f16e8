#pragma once

// The development cloud's server: the devices' TLS WebSocket endpoint and the loopback
// administration interface, both served by one Asio I/O thread (the one that calls Run).

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/error.h"
#include "tools/cloud/command_directory.h"
#include "tools/cloud/command_results.h"
#include "tools/cloud/device_registry.h"
#include "tools/cloud/tenant_directory.h"
#include "tools/cloud/user_directory.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::tools::cloud {

// The file in the state folder that names the addresses actually bound.
inline constexpr char kPortsFile[] = "ports.json";

struct CloudOptions {
  std::string listen = "127.0.0.1:0";  // HOST:PORT of the WebSocket endpoint; port 0 picks one
  std::string admin = "127.0.0.1:0";   // HOST:PORT of the administration interface, loopback only
  std::string state_dir;  // certificates, the administration token, ports.json and the state
                          // files (devices.json, users.json, tenants.json, commands.json,
                          // command_results.json)
  std::vector<std::string> server_names;  // names the certificate covers besides "localhost",
                                          // "127.0.0.1", "::1" and the listen host
  std::shared_ptr<spdlog::logger> log;    // null: a logger writing to the standard output
  // The folder of the agent packages served and pushed as upgrades; empty: none.
  std::string packages_dir;
  // PBKDF2 rounds of the passwords set (tests lower it to keep adding users cheap).
  std::int64_t password_iterations = user_password::kDefaultIterations;
};

struct HostPort {
  std::string host;  // an IP address ("localhost" is read as 127.0.0.1)
  std::uint16_t port = 0;
};

// Parses "HOST:PORT", "[IPv6]:PORT" or "localhost:PORT".
Result<HostPort> ParseHostPort(std::string_view text);

class CloudServer {
 public:
  // Loads or makes the certificates and the registry in the state folder, binds both addresses
  // and writes ports.json. Serves nothing before Run.
  static Result<std::unique_ptr<CloudServer>> Open(CloudOptions options);
  // Closes every connection still open. Run must have returned.
  ~CloudServer();
  CloudServer(const CloudServer&) = delete;
  CloudServer& operator=(const CloudServer&) = delete;

  // The addresses actually bound, as "HOST:PORT" ("[HOST]:PORT" for IPv6).
  const std::string& listen_address() const;
  const std::string& admin_address() const;
  // The CA certificate that clients trust (SSL_CERT_FILE).
  const std::string& ca_file() const;
  // The file of the token that every administration request presents.
  const std::string& admin_token_file() const;
  DeviceRegistry& registry();
  UserDirectory& users();
  TenantDirectory& tenants();
  CommandDirectory& commands();
  CommandResults& results();

  // Makes SIGINT and SIGTERM stop the server. Call before Run.
  void StopOnSignals();
  // Serves on the calling thread until Stop (or a signal after StopOnSignals).
  void Run();
  // Closes the listeners and every connection, so that Run returns. Any thread, any number of
  // times.
  void Stop();

 private:
  struct Impl;
  class AdminSession;

  explicit CloudServer(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace corvqxia::tools::cloud
