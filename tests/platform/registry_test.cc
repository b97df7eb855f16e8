#include "lib/platform/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/platform/emulated/registry_state.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_facts.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

constexpr char kCryptography[] = "SOFTWARE\\Microsoft\\Cryptography";
constexpr char kProcessor[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

Result<RegistryString> Read(std::string_view key, std::string_view name) {
  Result<std::unique_ptr<RegistryKey>> opened =
      OpenRegistryKey(RegistryRoot::kLocalMachine, key, kKeyRead);
  if (!opened.ok()) return opened.error();
  return (*opened)->GetStringValue(name);
}

TEST(RegistryTest, StoredValuesReadBackWithoutRegardToCase) {
  TempMachineRoot root;
  ASSERT_TRUE(emulated::SetRegistryValue(kCryptography, "MachineGuid",
                                         {"guid-1", RegistryValueType::kString})
                  .ok());
  ASSERT_TRUE(emulated::SetRegistryValue("software\\microsoft\\cryptography\\", "machineguid",
                                         {"%GUID%", RegistryValueType::kExpandString})
                  .ok());
  Result<RegistryString> value = Read("Software\\Microsoft\\CRYPTOGRAPHY", "MACHINEGUID");
  ASSERT_THAT(value, testing::IsOk());
  EXPECT_EQ(value->value, "%GUID%");
  EXPECT_EQ(value->type, RegistryValueType::kExpandString);
  // The first spelling stays.
  EXPECT_NE(ReadFile(root.Join("Windows/System32/config/registry.json"))
                ->find("\"SOFTWARE\\\\Microsoft\\\\Cryptography\":{\"MachineGuid\""),
            std::string::npos);
}

TEST(RegistryTest, MissingKeysAndValuesAreFileNotFound) {
  TempMachineRoot root;
  ASSERT_TRUE(emulated::SetRegistryValue(kCryptography, "MachineGuid",
                                         {"guid-1", RegistryValueType::kString})
                  .ok());
  for (const auto& [key, name] : {std::pair{"SOFTWARE\\Corvanta\\RUDuruvadiDididOdirer", "X"},
                                  std::pair{kCryptography, "CustomUUIDPrefix"},
                                  std::pair{"SOFTWARE\\Microsoft\\Crypto", "MachineGuid"}}) {
    Result<RegistryString> value = Read(key, name);
    ASSERT_FALSE(value.ok()) << key;
    EXPECT_EQ(value.error().SystemCode(), kErrorFileNotFound) << key;
  }
  // A key above a stored one exists, without values.
  Result<RegistryString> above = Read("SOFTWARE\\Microsoft", "MachineGuid");
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(above.error().SystemCode(), kErrorFileNotFound);
  EXPECT_THAT(OpenRegistryKey(RegistryRoot::kLocalMachine, "SOFTWARE", kKeyRead), testing::IsOk());
}

TEST(RegistryTest, OnlyReadingIsAllowed) {
  TempMachineRoot root;
  EXPECT_TRUE(
      OpenRegistryKey(RegistryRoot::kLocalMachine, kProcessor, kKeyRead | kKeyWow64_64Key).ok());
  Result<std::unique_ptr<RegistryKey>> writable =
      OpenRegistryKey(RegistryRoot::kLocalMachine, kProcessor, 0xF003F);
  ASSERT_FALSE(writable.ok());
  EXPECT_EQ(writable.error().SystemCode(), kErrorAccessDenied);
}

TEST(RegistryTest, ProcessorNameComesFromTheHostUnlessStored) {
  TempMachineRoot root;
  Result<std::vector<std::string>> names = HostProcessorNames();
  ASSERT_THAT(names, testing::IsOk());
  ASSERT_FALSE(names->empty());
  Result<RegistryString> live = Read(kProcessor, "ProcessorNameString");
  if (names->front().empty()) {
    EXPECT_EQ(live.error().SystemCode(), kErrorFileNotFound);
  } else {
    ASSERT_THAT(live, testing::IsOk());
    EXPECT_EQ(live->value, names->front());
  }
  Result<RegistryString> past_the_last =
      Read("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_string(names->size()),
           "ProcessorNameString");
  EXPECT_EQ(past_the_last.error().SystemCode(), kErrorFileNotFound);

  ASSERT_TRUE(emulated::SetRegistryValue(kProcessor, "ProcessorNameString",
                                         {"Stored CPU", RegistryValueType::kString})
                  .ok());
  Result<RegistryString> stored = Read(kProcessor, "processornamestring");
  ASSERT_THAT(stored, testing::IsOk());
  EXPECT_EQ(stored->value, "Stored CPU");
}

TEST(RegistryTest, DeletingTheLastValueRemovesTheKey) {
  TempMachineRoot root;
  const std::string key = "SOFTWARE\\Corvanta\\RUDuruvadiDididOdirer";
  ASSERT_TRUE(
      emulated::SetRegistryValue(key, "CustomUUIDPrefix", {"prefix", RegistryValueType::kString})
          .ok());
  ASSERT_THAT(emulated::SetRegistryValue(key, "Other", {"x", RegistryValueType::kString}),
              testing::IsOk());
  ASSERT_THAT(emulated::DeleteRegistryValue(key, "customuuidprefix"), testing::IsOk());
  EXPECT_EQ(Read(key, "CustomUUIDPrefix").error().SystemCode(), kErrorFileNotFound);
  EXPECT_THAT(Read(key, "Other"), testing::IsOk());
  ASSERT_THAT(emulated::DeleteRegistryValue(key, "Other"), testing::IsOk());
  EXPECT_EQ(OpenRegistryKey(RegistryRoot::kLocalMachine, key, kKeyRead).error().SystemCode(),
            kErrorFileNotFound);
  EXPECT_EQ(emulated::DeleteRegistryValue(key, "Other").SystemCode(), kErrorFileNotFound);
}

TEST(RegistryTest, MalformedStateIsAnError) {
  TempMachineRoot root;
  ASSERT_THAT(CreateDirectories(root.Join("Windows/System32/config")), testing::IsOk());
  ASSERT_TRUE(
      WriteFileAtomically(
          root.Join("Windows/System32/config/registry.json"),
          R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\X": {"V": {"type": "REG_DWORD", "data": "1"}}}})",
          0644)
          .ok());
  Result<RegistryString> value = Read("SOFTWARE\\X", "V");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().Message(), "registry.json: unsupported value type \"REG_DWORD\"");
}

}  // namespace
}  // namespace corvqxia::platform
