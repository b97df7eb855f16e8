// corvqxia-machine: shows and changes the emulated Windows machine under the machine root
// (CORVQXIA_MACHINE_ROOT, or --machine-root).
//
//   init                                   make a complete machine (idempotent)
//   show                                   the facts as the agent's probes see them, as JSON
//   signature FILE                         write the device signature an installation stores
//   set firmware-uuid UUID                 the firmware's system UUID
//   set serial-number TEXT                 the firmware's system serial number
//   set smbios-version MAJOR.MINOR         the SMBIOS version of the firmware table
//   set registry KEY NAME [VALUE]          a value under HKEY_LOCAL_MACHINE (--expand, --delete)
//   set os [--caption TEXT] [--version V]  the operating system's caption and version
//   set volume-protection on|off|unknown|missing [--drive C:]
//   set computer-name NAME [--netbios NAME]
//   record-update TITLE RESULT_CODE        add an operation to the Windows Update history
//   account ..., group ..., session ...    accounts, groups and sessions (see accounts_cmd.h)
//   encrypt PATH, efs-users PATH, efs-cert ACCOUNT   file encryption (see efs_verbs.h)

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "lib/device_uuid/device_uuid.h"
#include "lib/logger/logger.h"
#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/firmware_state.h"
#include "lib/platform/emulated/machine_init.h"
#include "lib/platform/emulated/os_state.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/emulated/storage_state.h"
#include "lib/platform/emulated/text.h"
#include "lib/platform/environment.h"
#include "lib/platform/file.h"
#include "lib/platform/machine.h"
#include "lib/platform/update_history.h"
#include "lib/system/manager.h"
#include "tools/cli_help/help_formatter.h"
#include "tools/machine/accounts_cmd.h"
#include "tools/machine/efs_verbs.h"
#include "tools/machine/facts.h"
#include "tools/machine/firmware_edit.h"

namespace corvqxia::tools::machine {
namespace {

namespace emulated = platform::emulated;

constexpr char kMachineRootVariable[] = "CORVQXIA_MACHINE_ROOT";

// The probes' log lines go to a file of the machine, so that the standard output carries only the
// JSON document.
Error SendLogsToMachineLog() {
  const std::string folder = platform::JoinPath(platform::MachineRoot(), "Windows/Logs");
  RETURN_IF_ERROR(platform::CreateDirectories(folder));
  logger::ResetLogPathAndLogLevel(platform::JoinPath(folder, "corvqxia-machine.log"), "");
  return {};
}

// Prints the facts; false when a probe failed.
Result<bool> Show() {
  Result<bool> exists = platform::PathExists(platform::MachineRoot());
  if (!exists.ok()) return exists.error();
  if (!*exists) return Error::New("no machine at " + platform::MachineRoot() + " (run init first)");
  RETURN_IF_ERROR(SendLogsToMachineLog());
  const system::Manager manager;
  const boost::json::object facts = CollectFacts(manager);
  std::cout << PrettyJson(facts) << std::flush;
  return !facts.contains("errors");
}

// Collects this machine's device signature, as a new installation has it, into `path`.
Error WriteSignature(const std::string& path) {
  RETURN_IF_ERROR(SendLogsToMachineLog());
  Result<device_uuid::DeviceSignature> collected = device_uuid::CollectDeviceSignature(1);
  if (!collected.ok()) return collected.error();
  return device_uuid::SaveToFile(path, *collected);
}

Result<std::pair<std::uint8_t, std::uint8_t>> ParseVersion(const std::string& text) {
  unsigned major = 0;
  unsigned minor = 0;
  const char* end = text.data() + text.size();
  auto [after_major, major_error] = std::from_chars(text.data(), end, major);
  if (major_error == std::errc() && after_major != end && *after_major == '.') {
    auto [after_minor, minor_error] = std::from_chars(after_major + 1, end, minor);
    if (minor_error == std::errc() && after_minor == end && major <= 0xFF && minor <= 0xFF) {
      return std::pair{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
    }
  }
  return Error::New("not an SMBIOS version MAJOR.MINOR: " + text);
}

Error SetVolumeProtection(const std::string& status, std::string drive) {
  if (drive.empty()) {
    Result<emulated::OsState> os = emulated::ReadOsState();
    if (!os.ok()) return os.error();
    drive = emulated::SystemDrive(*os);
  }
  return emulated::UpdateStorageState([&](emulated::StorageState& state) {
    if (status == "missing") {
      state.volume_encryption = false;
      return Error();
    }
    const std::uint32_t value = status == "on" ? 1 : status == "unknown" ? 2 : 0;
    for (emulated::EmulatedVolume& volume : state.volumes) {
      if (!drive.empty() && emulated::EqualsIgnoringCase(emulated::DriveLetter(volume), drive)) {
        volume.protection_status = value;
        state.volume_encryption = true;
        return Error();
      }
    }
    return Error::New("no volume has the drive letter " + drive);
  });
}

Error SetOs(const std::optional<std::string>& caption, const std::optional<std::string>& version) {
  if (!caption && !version) return Error::New("give --caption, --version or both");
  return emulated::UpdateOsState([&](emulated::OsState& state) {
    if (caption) state.caption = *caption;
    if (version) state.version = *version;
    return Error();
  });
}

int Run(int argc, char** argv) {
  // The machine's state is private to its owner (accounts.json holds password hashes).
  platform::MakeNewFilesPrivate();
  CLI::App app{"Shows and changes the emulated Windows machine.", "corvqxia-machine"};
  std::string machine_root;
  app.add_option(
      "--machine-root", machine_root,
      "the machine root (default: $CORVQXIA_MACHINE_ROOT, else /var/lib/corvqxia/machine)");
  app.require_subcommand(1);
  cli_help::AddHelpAll(app);

  CLI::App* init =
      app.add_subcommand("init", "make a complete machine; a second run changes nothing");
  CLI::App* show = app.add_subcommand("show", "print the facts the agent's probes see, as JSON");
  std::string signature_path;
  CLI::App* signature =
      app.add_subcommand("signature", "write the device signature that an installation stores");
  signature->add_option("FILE", signature_path, "where to write it")->required();
  CLI::App* set = app.add_subcommand("set", "change an emulated fact");
  set->require_subcommand(1);

  std::string uuid;
  CLI::App* set_uuid = set->add_subcommand("firmware-uuid", "the firmware's system UUID");
  set_uuid->add_option("uuid", uuid, "8-4-4-4-12 hexadecimal, \"Not present\" or \"Not settable\"")
      ->required();

  std::string serial_number;
  CLI::App* set_serial =
      set->add_subcommand("serial-number", "the firmware's system serial number");
  set_serial->add_option("serial", serial_number, "the serial number (empty: none)")->required();

  std::string smbios_version;
  CLI::App* set_version =
      set->add_subcommand("smbios-version", "the firmware table's SMBIOS version");
  set_version->add_option("version", smbios_version, "MAJOR.MINOR, such as 2.5 or 3.0")->required();

  std::string key;
  std::string value_name;
  std::optional<std::string> value;
  bool expand = false;
  bool remove = false;
  CLI::App* set_registry = set->add_subcommand("registry", "a value under HKEY_LOCAL_MACHINE");
  set_registry->add_option("key", key, "the key, such as SOFTWARE\\Microsoft\\Cryptography")
      ->required();
  set_registry->add_option("name", value_name, "the value's name")->required();
  set_registry->add_option("value", value, "the text to store");
  set_registry->add_flag("--expand", expand, "store it as REG_EXPAND_SZ (else REG_SZ)");
  set_registry->add_flag("--delete", remove, "delete the value instead");

  std::optional<std::string> caption;
  std::optional<std::string> os_version;
  CLI::App* set_os = set->add_subcommand("os", "the operating system's caption and version");
  set_os->add_option("--caption", caption, "such as \"Microsoft Windows 11 Pro\"");
  set_os->add_option("--version", os_version, "such as 10.0.22631");

  std::string protection;
  std::string drive;
  CLI::App* set_protection =
      set->add_subcommand("volume-protection", "the encryptable volume's protection status");
  set_protection->add_option("status", protection, "on, off, unknown, or missing (no encryption)")
      ->required()
      ->check(CLI::IsMember({"on", "off", "unknown", "missing"}));
  set_protection->add_option("--drive", drive, "the volume's drive (default: the system drive)");

  std::string dns_hostname;
  std::string netbios_name;
  CLI::App* set_computer = set->add_subcommand("computer-name", "the computer's names");
  set_computer->add_option("name", dns_hostname, "the DNS host name (its first label is kept)")
      ->required();
  set_computer->add_option(
      "--netbios", netbios_name,
      "the NetBIOS name (default: the name upper-cased, at most 15 characters)");

  std::string update_title;
  std::int32_t update_result = platform::kOrcNotStarted;
  CLI::App* record_update =
      app.add_subcommand("record-update", "add an operation to the Windows Update history");
  record_update->add_option("title", update_title, "the update's title")->required();
  record_update
      ->add_option("result_code", update_result,
                   "its operation result code: 0 not started, 1 in progress, 2 succeeded, "
                   "3 succeeded with errors, 4 failed, 5 aborted; another number is kept as given")
      ->required();

  AccountCommands account_commands(app);
  EfsCommands efs_commands(app);

  CLI11_PARSE(app, argc, argv);

  if (!machine_root.empty()) {
    if (Error error = platform::SetProcessEnvironment(kMachineRootVariable, machine_root);
        !error.ok()) {
      std::cerr << "corvqxia-machine: " << error.Message() << "\n";
      return 1;
    }
  }

  const auto edit_firmware = [](const std::function<Error(std::vector<std::uint8_t>&)>& edit) {
    return emulated::UpdateFirmwareTable([&](std::vector<std::uint8_t>& table) {
      if (table.empty()) return Error::New("the machine has no firmware table (run init first)");
      return edit(table);
    });
  };

  Error error;
  if (std::optional<Error> efs_error = efs_commands.Run(std::cout)) {
    error = *efs_error;
  } else if (std::optional<Error> account_error = account_commands.Run(std::cout)) {
    error = *account_error;
  } else if (init->parsed()) {
    error = emulated::InitMachine();
  } else if (show->parsed()) {
    Result<bool> complete = Show();
    if (complete.ok()) return *complete ? 0 : 1;
    error = complete.error();
  } else if (signature->parsed()) {
    error = WriteSignature(signature_path);
  } else if (set_uuid->parsed()) {
    error = edit_firmware([&](auto& table) { return SetFirmwareUuid(table, uuid); });
  } else if (set_serial->parsed()) {
    error =
        edit_firmware([&](auto& table) { return SetFirmwareSerialNumber(table, serial_number); });
  } else if (set_version->parsed()) {
    Result<std::pair<std::uint8_t, std::uint8_t>> parsed = ParseVersion(smbios_version);
    error = parsed.ok() ? edit_firmware([&](auto& table) {
      return SetSmbiosVersion(table, parsed->first, parsed->second);
    })
                        : parsed.error();
  } else if (set_registry->parsed()) {
    if (remove) {
      error = emulated::DeleteRegistryValue(key, value_name);
    } else if (!value) {
      error = Error::New("give the value to store, or --delete");
    } else {
      error = emulated::SetRegistryValue(
          key, value_name,
          platform::RegistryString{*value, expand ? platform::RegistryValueType::kExpandString
                                                  : platform::RegistryValueType::kString});
    }
  } else if (set_os->parsed()) {
    error = SetOs(caption, os_version);
  } else if (set_protection->parsed()) {
    error = SetVolumeProtection(protection, drive);
  } else if (set_computer->parsed()) {
    emulated::ComputerNames names = emulated::SeedComputerNames(dns_hostname);
    if (!netbios_name.empty()) names.netbios_name = netbios_name;
    error = emulated::SetComputerNames(names);
  } else if (record_update->parsed()) {
    error = platform::RecordUpdate({update_title, update_result});
  }
  if (!error.ok()) {
    std::cerr << "corvqxia-machine: " << error.Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace corvqxia::tools::machine

int main(int argc, char** argv) { return corvqxia::tools::machine::Run(argc, argv); }
