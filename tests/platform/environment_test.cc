#include "lib/platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/os_state.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

struct ExpandCase {
  std::string name;
  std::string text;
  std::string expanded;
};

void PrintTo(const ExpandCase& c, std::ostream* out) { *out << c.name; }

class ExpandEnvironmentTest : public ::testing::TestWithParam<ExpandCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulated::UpdateOsState([](emulated::OsState& os) {
                  os.windows_directory = "D:\\Win";
                  return Error();
                }).ok());
    ASSERT_THAT(emulated::SetComputerNames({"BENCH-01", "bench-01"}), testing::IsOk());
    ::setenv("CorvTestValue", "value", 1);
    ::unsetenv("CORV_TEST_UNSET");
  }
  void TearDown() override { ::unsetenv("CorvTestValue"); }

  TempMachineRoot root_;
};

TEST_P(ExpandEnvironmentTest, ExpandsLikeWindows) {
  Result<std::string> expanded = ExpandEnvironment(GetParam().text);
  ASSERT_THAT(expanded, testing::IsOk());
  EXPECT_EQ(*expanded, GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandEnvironmentTest,
    ::testing::Values(ExpandCase{"Plain", "no references", "no references"},
                      ExpandCase{"MachineVariables", "%SystemDrive%|%SystemRoot%|%windir%",
                                 "D:|D:\\Win|D:\\Win"},
                      ExpandCase{"NamesIgnoreCase", "%SYSTEMDRIVE% %corvtestVALUE%", "D: value"},
                      ExpandCase{"ComputerName", "%COMPUTERNAME%-x", "BENCH-01-x"},
                      ExpandCase{"UnsetStaysAsItIs", "a%CORV_TEST_UNSET%b", "a%CORV_TEST_UNSET%b"},
                      ExpandCase{"ScanGoesOnAfterAnUnsetName", "%CORV_TEST_UNSET%SystemDrive%",
                                 "%CORV_TEST_UNSETD:"},
                      ExpandCase{"LonePercent", "100% sure", "100% sure"},
                      ExpandCase{"EmptyName", "%%SystemDrive%", "%D:"},
                      ExpandCase{"Adjacent", "%SystemDrive%%CorvTestValue%", "D:value"}),
    [](const ::testing::TestParamInfo<ExpandCase>& info) { return info.param.name; });

TEST(EnvironmentTest, MachineValuesComeBeforeTheProcessEnvironment) {
  TempMachineRoot root;
  ::setenv("SYSTEMDRIVE", "Z:", 1);
  Result<std::string> drive = EnvironmentVariable("SystemDrive");
  ::unsetenv("SYSTEMDRIVE");
  ASSERT_THAT(drive, testing::IsOk());
  EXPECT_EQ(*drive, "C:");  // the default Windows folder's drive
}

TEST(EnvironmentTest, UnsetVariableIsEnvvarNotFound) {
  TempMachineRoot root;
  ::unsetenv("CORV_TEST_UNSET");
  Result<std::string> value = EnvironmentVariable("CORV_TEST_UNSET");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().SystemCode(), kErrorEnvvarNotFound);
}

TEST(EnvironmentTest, SetProcessEnvironmentReachesLookups) {
  TempMachineRoot root;
  ASSERT_THAT(SetProcessEnvironment("CORV_TEST_SET", "set here"), testing::IsOk());
  Result<std::string> value = EnvironmentVariable("corv_test_set");
  ::unsetenv("CORV_TEST_SET");
  ASSERT_THAT(value, testing::IsOk());
  EXPECT_EQ(*value, "set here");
}

}  // namespace
}  // namespace corvqxia::platform
