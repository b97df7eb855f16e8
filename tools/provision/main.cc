// corvqxia-provision: installs the agent, for the Linux computer itself or for the emulated machine
// under the machine root (CORVQXIA_MACHINE_ROOT, or --machine-root), and prints the enrolment
// record that the identity cloud needs, or writes it to --enrolment FILE.
//
//   corvqxia-provision --tenant ID --domain HOST:PORT --machine native|emulated
//                      [--admin-group GROUP] [--status TEXT] [--enrolment FILE] [--force]

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "lib/logger/logger.h"
#include "lib/platform/environment.h"
#include "lib/platform/file.h"
#include "lib/platform/machine.h"
#include "lib/runtime/files.h"
#include "tools/provision/provision.h"

namespace corvqxia::tools::provision {
namespace {

constexpr char kMachineRootVariable[] = "CORVQXIA_MACHINE_ROOT";

// The log lines of the components the installation uses go to a file of the machine, so that the
// standard output carries only the enrolment record.
Error SendLogsToMachineLog() {
  const std::string folder = platform::JoinPath(platform::MachineRoot(), "Windows/Logs");
  RETURN_IF_ERROR(platform::CreateDirectories(folder));
  logger::ResetLogPathAndLogLevel(platform::JoinPath(folder, "corvqxia-provision.log"), "");
  return {};
}

Error Install(const ProvisionOptions& options, const std::string& enrolment_path) {
  RETURN_IF_ERROR(CheckOptions(options));
  RETURN_IF_ERROR(SendLogsToMachineLog());
  Result<EnrolmentRecord> record = Provision(options);
  if (!record.ok()) return record.error();
  Result<std::string> json = EncodeJson(*record);
  if (!json.ok()) return json.error();
  *json += '\n';
  if (enrolment_path.empty()) {
    std::cout << *json << std::flush;
    return {};
  }
  return runtime::WriteFile(enrolment_path, *json, 0600);
}

int Run(int argc, char** argv) {
  // What an installation writes is the agent's own, keys and settings included.
  platform::MakeNewFilesPrivate();
  CLI::App app{
      "Installs the agent, for this Linux computer or for an emulated machine, and gives the "
      "enrolment record that the identity cloud needs to accept the device.",
      "corvqxia-provision"};
  std::string machine_root;
  ProvisionOptions options;
  std::string enrolment_path;
  app.add_option(
      "--machine-root", machine_root,
      "the machine root (default: $CORVQXIA_MACHINE_ROOT, else /var/lib/corvqxia/machine)");
  app.add_option("--tenant", options.tenant,
                 "the tenant's identifier (required; at most 49074 bytes once written as a JSON "
                 "string, so that the agent's X-QX-User-Info header fits)");
  app.add_option("--domain", options.domain,
                 "the identity cloud's HOST:PORT (required; a host name of at most 255 bytes, "
                 "the most TLS can send)");
  app.add_option("--machine", options.machine,
                 "the machine the agent manages: \"native\" (this Linux computer: its accounts, "
                 "sessions and packages) or \"emulated\" (the Windows machine under the machine "
                 "root) (required)")
      ->type_name("KIND");
  app.add_option("--admin-group", options.admin_group,
                 "on the native machine, the group of administrators (default: sudo, or wheel "
                 "where only that exists)")
      ->type_name("GROUP");
  app.add_option("--status", options.status, "the device status to install")->capture_default_str();
  app.add_option("--enrolment", enrolment_path,
                 "write the enrolment record to FILE (mode 0600) instead of the standard output")
      ->type_name("FILE");
  app.add_flag("--force", options.force,
               "replace an existing installation: its data folder, logs included, is removed");
  CLI11_PARSE(app, argc, argv);

  if (!machine_root.empty()) {
    if (Error error = platform::SetProcessEnvironment(kMachineRootVariable, machine_root)) {
      std::cerr << "corvqxia-provision: " << error.Message() << "\n";
      return 1;
    }
  }
  if (Error error = Install(options, enrolment_path)) {
    std::cerr << "corvqxia-provision: " << error.Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace corvqxia::tools::provision

int main(int argc, char** argv) { return corvqxia::tools::provision::Run(argc, argv); }
