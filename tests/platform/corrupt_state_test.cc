// Every reader of the emulated machine's state answers a damaged state file with an error that
// names the file and carries ERROR_FILE_CORRUPT, never with an exception or a plausible answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/file.h"
#include "lib/platform/file_encryption.h"
#include "lib/platform/machine.h"
#include "lib/platform/registry.h"
#include "lib/platform/sessions.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/update_history.h"
#include "lib/platform/volumes.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

template <typename T>
Error ErrorOf(const Result<T>& result) {
  return result.error();
}

Error Accounts() {
  std::uint32_t resume = 0;
  return ErrorOf(NetUserEnum(0, &resume));
}
Error Sessions() { return ErrorOf(WTSEnumerateSessions()); }
Error Registry() {
  return ErrorOf(OpenRegistryKey(RegistryRoot::kLocalMachine, "SOFTWARE\\X", kKeyRead));
}
Error Storage() { return ErrorOf(OpenVolumeSearch()); }
Error Os() { return ErrorOf(SystemWindowsDirectory()); }
Error Computer() { return ErrorOf(GetComputerNameEx(ComputerNameFormat::kNetBios)); }
Error Certificates() {
  Result<std::unique_ptr<CertStore>> store = CertStore::Open("TrustedPeople");
  if (!store.ok()) return store.error();
  return ErrorOf((*store)->Enum(0));
}
Error UpdateHistory() { return ErrorOf(QueryUpdateHistory()); }
// The attributes of the machine root, which efs.json would list as "ROOT".
Error Efs() { return ErrorOf(GetFileAttributes(MachineRoot())); }

TEST(CorruptStateTest, ReadersAnswerErrorFileCorruptNamingTheFile) {
  const struct {
    const char* file;
    const char* content;
    std::function<Error()> read;
  } cases[] = {
      {"accounts.json", "[]", Accounts},
      {"accounts.json", R"({"accounts": [{"rid": "500", "name": "a"}]})", Accounts},
      {"accounts.json", R"({"next_rid": 4294967296})", Accounts},
      {"accounts.json", R"({"groups": [{"rid": 544, "name": "A", "members": [1]}]})", Accounts},
      {"accounts.json", R"({"accounts": [)", Accounts},
      {"sessions.json", R"({"sessions": [{"id": 1, "state": "Bogus"}]})", Sessions},
      {"sessions.json", R"({"next_id": 1.5})", Sessions},
      {"sessions.json", R"({"sessions": {"id": 1}})", Sessions},
      {"registry.json", R"({"HKEY_LOCAL_MACHINE": []})", Registry},
      {"registry.json", R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\X": {"V": {"data": 1}}}})", Registry},
      {"registry.json", R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\X": "text"}})", Registry},
      {"storage.json", R"({"disks": [{"size": 18446744073709551615}]})", Storage},
      {"storage.json", R"({"volumes": [{"disk_extents": [1]}]})", Storage},
      {"storage.json", R"({"disks": [null]})", Storage},
      {"os.json", "[1]", Os},
      {"os.json", R"({"windows_directory": {"nested": [[[]]]}})", Os},
      {"computer.json", R"({"netbios_name": []})", Computer},
      {"computer.json", "\"WEB-01\"", Computer},
      {"certificates.json", R"({"TrustedPeople": "30"})", Certificates},
      {"certificates.json", R"({"TrustedPeople": ["zz"]})", Certificates},
      {"certificates.json", R"({"TrustedPeople": [3]})", Certificates},
      {"efs.json", R"({"paths": 7})", Efs},
      {"efs.json", R"({"user_certs": {"S-1-5-18": "abc"}})", Efs},
      {"efs.json", "{\"paths\": {", Efs},
      {"update_history.json", R"({"history": {"title": "KB1"}})", UpdateHistory},
      {"update_history.json", R"({"history": [7]})", UpdateHistory},
      {"update_history.json", R"({"history": [{"title": 1, "result_code": 1}]})", UpdateHistory},
      {"update_history.json", R"({"history": [{"result_code": "1"}]})", UpdateHistory},
      {"update_history.json", R"({"history": [{"result_code": 2147483648}]})", UpdateHistory},
      {"update_history.json", R"({"history": [{"result_code": 1.5}]})", UpdateHistory},
      {"update_history.json", "[", UpdateHistory},
  };
  for (const auto& c : cases) {
    TempMachineRoot root;
    ASSERT_THAT(CreateDirectories(root.Join("Windows/System32/config")), testing::IsOk());
    ASSERT_TRUE(
        WriteFileAtomically(root.Join("Windows/System32/config/") + c.file, c.content, 0600).ok());
    const Error error = c.read();
    EXPECT_EQ(error.SystemCode(), kErrorFileCorrupt) << c.file << " " << c.content;
    EXPECT_NE(error.Message().find(c.file), std::string::npos)
        << c.file << " " << c.content << ": " << error.Message();
  }
}

// The user lists of an encrypted file, whose entry in efs.json is damaged.
TEST(CorruptStateTest, DamagedEncryptionUsersAreErrorFileCorrupt) {
  const char* const entries[] = {
      R"({"users": [5]})",
      R"({"users": [{"sid": "S-1-5-18", "hash": "zz", "display": "SYSTEM"}]})",
      R"({"users": [{"sid": 18, "hash": "00", "display": "SYSTEM"}]})",
      R"({"users": {"sid": "S-1-5-18"}})",
      R"("users")",
  };
  for (const char* entry : entries) {
    TempMachineRoot root;
    const std::string file = root.Join("secret");
    ASSERT_THAT(WriteFileAtomically(file, "x", 0600), testing::IsOk());
    ASSERT_THAT(CreateDirectories(root.Join("Windows/System32/config")), testing::IsOk());
    ASSERT_TRUE(WriteFileAtomically(root.Join("Windows/System32/config/efs.json"),
                                    "{\"paths\": {\"" + file + "\": " + entry + "}}", 0600)
                    .ok());

    Result<std::uint32_t> attributes = GetFileAttributes(file);
    ASSERT_TRUE(attributes.ok()) << entry;
    EXPECT_NE(*attributes & kFileAttributeEncrypted, 0u) << entry;
    std::vector<EncryptionCertificateHash> users;
    EXPECT_EQ(QueryUsersOnEncryptedFile(file, &users), kErrorFileCorrupt) << entry;
    EXPECT_EQ(GetLastError(), kErrorFileCorrupt) << entry;
    EXPECT_EQ(RemoveUsersFromEncryptedFile(file, {EncryptionCertificateHash{}}), kErrorFileCorrupt)
        << entry;
    EXPECT_EQ(AddUsersToEncryptedFile(file, {EncryptionCertificate{"S-1-5-18", 1, {1}}}),
              kErrorFileCorrupt)
        << entry;
  }
}

}  // namespace
}  // namespace corvqxia::platform
