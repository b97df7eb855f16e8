// The readers of the emulated machine's state files over arbitrary bytes: the input is written in
// turn as each state file of a scratch machine root, and the functions that read that file run on
// it. Every one must answer a value or an error; nothing may throw or read out of bounds.
//
// "$ROOT" in the input stands for the scratch machine root, so that efs.json can name the scratch
// files whose encryption the readers query. Only functions that read run here (no change is
// written back); a password check is left out, since it costs what the file's iteration count asks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/scratch.h"
#include "lib/platform/accounts.h"
#include "lib/platform/file_encryption.h"
#include "lib/platform/machine.h"
#include "lib/platform/registry.h"
#include "lib/platform/sessions.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/update_history.h"
#include "lib/platform/volumes.h"
#include "lib/platform/wmi.h"

namespace {

namespace platform = corvqxia::platform;

// The scratch machine root, with the folders of the state files and an encrypted file.
const std::string& Root() {
  static const std::string* const root = new std::string([] {
    const std::string& path = corvqxia::fuzz::ScratchRoot();
    std::filesystem::create_directories(path + "/Windows/System32/config");
    std::filesystem::create_directories(path + "/files/encrypted");
    corvqxia::fuzz::WriteInput(path + "/files/encrypted/secret", "x");
    return path;
  }());
  return *root;
}

void ReadAccounts() {
  std::uint32_t resume = 0;
  (void)platform::NetUserEnum(0, &resume);
  platform::UserInfo1 info1;
  (void)platform::NetUserGetInfo1("Administrator", &info1);
  platform::UserInfo10 info10;
  (void)platform::NetUserGetInfo10("Administrator", &info10);
  std::vector<std::string> names;
  (void)platform::NetUserGetLocalGroups("Administrator", true, &names);
  (void)platform::NetLocalGroupGetMembers("Administrators", &names);
  (void)platform::LookupAccountSid("Administrator");
  std::uint32_t name_size = 0;
  std::uint32_t domain_size = 0;
  (void)platform::LookupAccountSidW("S-1-5-32-544", nullptr, &name_size, nullptr, &domain_size);
}

void ReadSessions() {
  (void)platform::WTSEnumerateSessions();
  (void)platform::WTSQuerySessionUserName(1);
}

void ReadEfs() {
  const std::string secret = Root() + "/files/encrypted/secret";
  (void)platform::GetFileAttributes(secret);
  (void)platform::GetFileAttributes(Root() + "/files/encrypted");
  std::vector<platform::EncryptionCertificateHash> users;
  (void)platform::QueryUsersOnEncryptedFile(secret, &users);
}

void ReadCertificates() {
  corvqxia::Result<std::unique_ptr<platform::CertStore>> store =
      platform::CertStore::Open("TrustedPeople");
  if (!store.ok()) return;
  for (std::size_t index = 0; (*store)->Enum(index).ok(); ++index) {
  }
}

void ReadRegistry() {
  auto key = platform::OpenRegistryKey(platform::RegistryRoot::kLocalMachine,
                                       "SOFTWARE\\Microsoft\\Cryptography", platform::kKeyRead);
  if (key.ok()) (void)(*key)->GetStringValue("MachineGuid");
}

void ReadStorage() {
  auto search = platform::OpenVolumeSearch();
  if (search.ok()) {
    while (true) {
      corvqxia::Result<std::string> name = (*search)->Next(260);
      if (!name.ok()) break;
      (void)platform::VolumeMountPoints(*name, 260);
    }
  }
  (void)platform::DiskFreeSpace("C:\\");
  (void)platform::VolumeDiskExtents("\\\\.\\C:");
  (void)platform::WmiQuery("ROOT\\CIMV2", "SELECT * FROM Win32_DiskDrive");
  (void)platform::WmiQuery("ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption",
                           "SELECT * FROM Win32_EncryptableVolume");
}

void ReadOs() {
  (void)platform::SystemWindowsDirectory();
  (void)platform::WmiQuery("ROOT\\CIMV2", "SELECT * FROM Win32_OperatingSystem");
}

void ReadUpdateHistory() { (void)platform::QueryUpdateHistory(); }

void ReadComputer() {
  (void)platform::GetComputerNameEx(platform::ComputerNameFormat::kNetBios);
  (void)platform::GetComputerNameEx(platform::ComputerNameFormat::kDnsHostname);
}

struct StateFile {
  const char* name;
  void (*read)();
};

constexpr StateFile kStateFiles[] = {
    {"accounts.json", ReadAccounts},
    {"sessions.json", ReadSessions},
    {"efs.json", ReadEfs},
    {"certificates.json", ReadCertificates},
    {"registry.json", ReadRegistry},
    {"storage.json", ReadStorage},
    {"os.json", ReadOs},
    {"computer.json", ReadComputer},
    {"update_history.json", ReadUpdateHistory},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kRootMark = "$ROOT";
  for (std::size_t at = content.find(kRootMark); at != std::string::npos;
       at = content.find(kRootMark, at + Root().size())) {
    content.replace(at, kRootMark.size(), Root());
  }
  const std::string folder = Root() + "/Windows/System32/config/";
  for (const StateFile& file : kStateFiles) {
    corvqxia::fuzz::WriteInput(folder + file.name, content);
    file.read();
    std::filesystem::remove(folder + file.name);
  }
  return 0;
}
