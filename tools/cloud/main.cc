// corvqxia-cloud: an identity cloud for development and tests. Devices connect to
// wss://HOST:PORT/ws/v1/websocket with their signed opening request; an administrator drives the
// cloud over JSON on a loopback HTTP address, presenting the token of DIR/admin-token
// (docs/cloud.md).
//
//   corvqxia-cloud --state DIR [--listen HOST:PORT] [--admin HOST:PORT] [--server-name NAME]...
//                  [--password-iterations N] [--packages DIR]
//
// On start it prints one line with the addresses bound, the CA file and the file of the token
// that administration requests present, and writes them to DIR/ports.json. SIGINT or SIGTERM
// stops it.

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "tools/cloud/cloud_server.h"
#include "tools/user_password/user_password.h"

int main(int argc, char** argv) {
  using corvqxia::tools::cloud::CloudOptions;
  using corvqxia::tools::cloud::CloudServer;

  CLI::App app{"An identity cloud for development and tests.", "corvqxia-cloud"};
  CloudOptions options;
  app.add_option("--state", options.state_dir,
                 "folder of the cloud's state: certificates (ca.pem), administration token "
                 "(admin-token), devices, users, commands and ports.json")
      ->required()
      ->type_name("DIR");
  app.add_option("--listen", options.listen,
                 "HOST:PORT of the TLS WebSocket endpoint (port 0: any)")
      ->capture_default_str();
  app.add_option("--admin", options.admin,
                 "loopback HOST:PORT of the administration interface (port 0: any)")
      ->capture_default_str();
  app.add_option("--server-name", options.server_names,
                 "another DNS name or address the server certificate covers");
  app.add_option("--packages", options.packages_dir,
                 "folder of the agent packages served at /packages/NAME and pushed as upgrades");
  app.add_option("--password-iterations", options.password_iterations,
                 "PBKDF2 rounds of the passwords set from now on (fewer make tests faster)")
      ->capture_default_str()
      ->check(CLI::Range(corvqxia::tools::user_password::kMinIterations,
                         corvqxia::tools::user_password::kMaxIterations));
  CLI11_PARSE(app, argc, argv);

  auto server = CloudServer::Open(options);
  if (!server.ok()) {
    std::cerr << "corvqxia-cloud: " << server.error().Message() << "\n";
    return 1;
  }
  std::cout << "corvqxia-cloud listen=" << (*server)->listen_address()
            << " admin=" << (*server)->admin_address() << " ca=" << (*server)->ca_file()
            << " token_file=" << (*server)->admin_token_file() << std::endl;
  (*server)->StopOnSignals();
  (*server)->Run();
  return 0;
}
