#include "lib/platform/machine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/json/value.hpp>
#include <cerrno>
#include <cstring>

#include "lib/platform/emulated/computer_name.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/file.h"
#include "lib/platform/linux/host_name.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

constexpr ComputerNameFormat kNetBiosFormats[] = {ComputerNameFormat::kNetBios,
                                                  ComputerNameFormat::kPhysicalNetBios};
constexpr ComputerNameFormat kDnsFormats[] = {ComputerNameFormat::kDnsHostname,
                                              ComputerNameFormat::kPhysicalDnsHostname};

std::u16string NameOrDie(ComputerNameFormat format) {
  auto name = GetComputerNameEx(format);
  EXPECT_THAT(name, testing::IsOk());
  return name.ok() ? *name : std::u16string();
}

void WriteComputerState(const boost::json::value& state) {
  ASSERT_TRUE(
      emulated::UpdateState(emulated::kComputerStateFile, [&](boost::json::value& document) {
        document = state;
        return Error();
      }).ok());
}

TEST(MachineTest, MachineRootComesFromTheEnvironment) {
  ::unsetenv("CORVQXIA_MACHINE_ROOT");
  EXPECT_EQ(MachineRoot(), "/var/lib/corvqxia/machine");
  ::setenv("CORVQXIA_MACHINE_ROOT", "", 1);
  EXPECT_EQ(MachineRoot(), "/var/lib/corvqxia/machine");
  ::setenv("CORVQXIA_MACHINE_ROOT", "/srv/machine-a", 1);
  EXPECT_EQ(MachineRoot(), "/srv/machine-a");
}

TEST(MachineTest, CommonAppDataFolderIsProgramDataUnderTheRoot) {
  TempMachineRoot root;
  const std::string program_data = root.Join("ProgramData");

  auto missing = CommonAppDataFolder();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().SystemCode(), ENOENT);
  EXPECT_EQ(missing.error().Message(),
            "ProgramData folder " + program_data + ": No such file or directory");

  ASSERT_THAT(WriteFileAtomically(program_data, "not a folder", 0600), testing::IsOk());
  auto not_folder = CommonAppDataFolder();
  ASSERT_FALSE(not_folder.ok());
  EXPECT_EQ(not_folder.error().SystemCode(), ENOTDIR);

  ASSERT_THAT(RemoveFile(program_data), testing::IsOk());
  ASSERT_THAT(CreateDirectories(program_data), testing::IsOk());
  auto folder = CommonAppDataFolder();
  ASSERT_THAT(folder, testing::IsOk());
  EXPECT_EQ(*folder, program_data);
}

TEST(ComputerNameTest, SeedsFromTheFirstLabelOfTheHostName) {
  struct Case {
    std::string host_name;
    std::string netbios_name;
    std::string dns_hostname;
  };
  const Case cases[] = {
      {"web-01", "WEB-01", "web-01"},
      {"web-01.example.com", "WEB-01", "web-01"},
      {"a-rather-long-host-name.corp", "A-RATHER-LONG-H", "a-rather-long-host-name"},
      {"exactly15chars0", "EXACTLY15CHARS0", "exactly15chars0"},
      {"MiXeD_Case", "MIXED_CASE", "MiXeD_Case"},
      // Characters, not bytes, are counted; only ASCII letters change case.
      {"\xC3\xA9quipe-de-nuit-42", "\xC3\xA9QUIPE-DE-NUIT-", "\xC3\xA9quipe-de-nuit-42"},
  };
  for (const Case& c : cases) {
    const emulated::ComputerNames names = emulated::SeedComputerNames(c.host_name);
    EXPECT_EQ(names.netbios_name, c.netbios_name) << c.host_name;
    EXPECT_EQ(names.dns_hostname, c.dns_hostname) << c.host_name;
  }
}

TEST(ComputerNameTest, WithoutStateTheNamesComeFromTheHost) {
  TempMachineRoot root;
  auto host_name = HostName();
  ASSERT_THAT(host_name, testing::IsOk());
  char kernel_name[256] = {};
  ASSERT_EQ(::gethostname(kernel_name, sizeof kernel_name - 1), 0);
  EXPECT_EQ(*host_name, kernel_name);

  const emulated::ComputerNames seeded = emulated::SeedComputerNames(*host_name);
  for (const ComputerNameFormat format : kNetBiosFormats) {
    EXPECT_EQ(NameOrDie(format),
              std::u16string(seeded.netbios_name.begin(), seeded.netbios_name.end()));
  }
  for (const ComputerNameFormat format : kDnsFormats) {
    EXPECT_EQ(NameOrDie(format),
              std::u16string(seeded.dns_hostname.begin(), seeded.dns_hostname.end()));
  }
}

// In a UTS namespace of its own the test can give the host any name.
TEST(ComputerNameTest, HostNameInAFreshUtsNamespace) {
  if (::unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "no UTS namespace: " << std::strerror(errno);
  const std::string host_name = "build-agent-0042.lab.example.net";
  ASSERT_EQ(::sethostname(host_name.data(), host_name.size()), 0);
  TempMachineRoot root;
  for (const ComputerNameFormat format : kNetBiosFormats) {
    EXPECT_EQ(NameOrDie(format), u"BUILD-AGENT-004");
  }
  for (const ComputerNameFormat format : kDnsFormats) {
    EXPECT_EQ(NameOrDie(format), u"build-agent-0042");
  }
}

TEST(ComputerNameTest, StateFileNamesWinAndMissingKeysAreSeeded) {
  TempMachineRoot root;
  WriteComputerState({{"netbios_name", "\xC3\x89QUIPE-01"}, {"dns_hostname", "\xC3\xA9quipe-01"}});
  for (const ComputerNameFormat format : kNetBiosFormats) {
    EXPECT_EQ(NameOrDie(format), u"\u00C9QUIPE-01");
  }
  for (const ComputerNameFormat format : kDnsFormats) {
    EXPECT_EQ(NameOrDie(format), u"\u00E9quipe-01");
  }

  WriteComputerState({{"netbios_name", "STATION-7"}});
  EXPECT_EQ(NameOrDie(ComputerNameFormat::kPhysicalNetBios), u"STATION-7");
  const std::string seeded = emulated::SeedComputerNames(*HostName()).dns_hostname;
  EXPECT_EQ(NameOrDie(ComputerNameFormat::kDnsHostname),
            std::u16string(seeded.begin(), seeded.end()));
}

TEST(ComputerNameTest, MalformedStateIsAnError) {
  struct Case {
    boost::json::value state;
    std::string message;
  };
  const Case cases[] = {
      {boost::json::array{"WEB-01"}, "computer.json does not hold a JSON object"},
      {{{"netbios_name", 7}}, "computer.json: \"netbios_name\" is not a text"},
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    WriteComputerState(c.state);
    auto name = GetComputerNameEx(ComputerNameFormat::kNetBios);
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error().Message(), c.message);
  }
}

TEST(ComputerNameTest, UnknownFormatIsAnInvalidParameter) {
  TempMachineRoot root;
  auto name = GetComputerNameEx(static_cast<ComputerNameFormat>(2));
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().SystemCode(), 87);
}

}  // namespace
}  // namespace corvqxia::platform
