#pragma once

// The native machine with stand-ins for its installer's programs (the real dpkg would change this
// computer's /usr and /var/lib/dpkg), for the life of the object (header only, for targets that
// link the platform layer):
//   dpkg         records its arguments in dpkg.args, then "session-leader" when it leads its
//                session, then ends with the test's command (DpkgEndsWith; "exit 0" at first);
//   systemd-run  records its arguments in systemd-run.args and runs the command after its options
//                as "systemd-run --wait" does: its exit code, 255 when a signal ended it.
// The installer sees systemd running only after SystemdRuns().

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lib/platform/machine_kind.h"
#include "lib/platform/native/installer.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::testing {

class NativeInstaller {
 public:
  NativeInstaller() {
    platform::SelectMachine({.kind = platform::MachineKind::kNative, .admin_group = "sudo"});
    platform::native::SetInstallerPathsForTesting({.dpkg = bin_.Join("dpkg"),
                                                   .systemd_run = bin_.Join("systemd-run"),
                                                   .systemd_runtime = bin_.Join("systemd-runs")});
    WriteStandIn("systemd-run",
                 "printf '%s\\n' \"$@\" > " + bin_.Join("systemd-run.args") +
                     "\n"
                     "while [ $# -gt 0 ] && [ \"${1#--}\" != \"$1\" ]; do shift; done\n"
                     "\"$@\"\n"
                     "status=$?\n"
                     "[ $status -gt 128 ] && exit 255\n"
                     "exit $status\n");
    DpkgEndsWith("exit 0");
  }
  ~NativeInstaller() {
    platform::native::SetInstallerPathsForTesting({});
    platform::SelectMachine({});
  }
  NativeInstaller(const NativeInstaller&) = delete;
  NativeInstaller& operator=(const NativeInstaller&) = delete;

  // The stand-in dpkg ends with the shell command `end` once it has recorded its arguments.
  void DpkgEndsWith(const std::string& end) {
    const std::string record = bin_.Join("dpkg.args");
    WriteStandIn("dpkg", "printf '%s\\n' \"$@\" > " + record +
                             ".part\n"
                             "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
                             "[ \"$session\" = $$ ] && echo session-leader >> " +
                             record + ".part\nmv " + record + ".part " + record + "\n" + end +
                             "\n");
  }

  void SystemdRuns() { std::filesystem::create_directory(bin_.Join("systemd-runs")); }

  // The path of the stand-in `name`.
  std::string Program(const std::string& name) const { return bin_.Join(name); }
  void Remove(const std::string& name) { std::filesystem::remove(bin_.Join(name)); }

  // Whether the stand-in `name` ran, and the arguments it was given (none when it did not run).
  bool Ran(const std::string& name) const {
    return std::filesystem::exists(bin_.Join(name + ".args"));
  }
  std::vector<std::string> Record(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(bin_.ReadFile(name + ".args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  void WriteStandIn(const std::string& name, const std::string& body) {
    bin_.WriteFile(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin_.Join(name), std::filesystem::perms::owner_all);
  }

  TempFolder bin_{"corvqxia-installer"};
};

}  // namespace corvqxia::testing
