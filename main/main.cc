// QXIdentityAgent: the identity agent's service process.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "lib/logger/logger.h"
#include "lib/platform/service_host.h"
#include "lib/service/conf.h"
#include "lib/service/program.h"

namespace {

constexpr char kDescription[] =
    R"(The identity agent's service. Without options it runs the service: it starts, holds
the conversation with the identity cloud and serves the sign-in pipe until SIGINT or
SIGTERM stops it. Under systemd (Type=notify) it notifies READY=1 once its start-up
has run through (a start-up that stops sends its reason as STATUS= instead) and
STOPPING=1 when stopping. Its logs go to ProgramData/Corvanta/QXIdentityAgent/log/
under the machine root.)";

constexpr char kFooter[] = R"(Environment:
  CORVQXIA_MACHINE_ROOT       the emulated Windows machine (default /var/lib/corvqxia/machine),
                              made by corvqxia-provision
  PATH                        where the interpreters "Powershell.exe" and "cmd.exe" and the
                              installer "msiexec" are looked up
  SSL_CERT_FILE               the CA certificates that the identity cloud's certificate is
                              checked against (default: OpenSSL's)
  HTTPS_PROXY, NO_PROXY       the proxy to the identity cloud, and the hosts reached without it
  NOTIFY_SOCKET               the service manager's notification socket (set by systemd))";

// Parses the command line, which only asks for help or the version. Returns the exit code when
// the process should end without running the service.
std::optional<int> ParseCommandLine(int argc, char** argv) {
  CLI::App app{kDescription, "QXIdentityAgent"};
  app.set_version_flag("--version",
                       std::string("QXIdentityAgent ") + corvqxia::service::kAgentVersion);
  app.footer(kFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> code = ParseCommandLine(argc, argv)) return *code;

  using namespace corvqxia;
  logger::CLogger& log = logger::New("");

  // Never destroyed: after the stop the process ends, whatever a stuck worker still does.
  static auto& program = *new service::Program;
  auto service = platform::CreateService(program, service::LoadServiceConfig());
  if (!service.ok()) log.Fatal("{}", service.error());
  int code = 0;
  if (Error error = (*service)->Run()) {
    log.Error("{}", error);
    code = 1;
  }
  return service::EndProcess(program, code);
}
