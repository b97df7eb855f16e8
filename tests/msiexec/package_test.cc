// The agent package: a package made from an executable reads back as that executable, and files
// that are not packages are refused before the stand-in stops or replaces anything.

#include "tools/msiexec/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tools/msiexec/installer.h"

namespace corvqxia::tools::msiexec {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bytes of every value, the blank-line pattern of the header included.
    for (int i = 0; i < 200000; ++i) executable_ += static_cast<char>((i * 7) % 256);
    executable_ += "\n\n";
    ASSERT_TRUE(WritePackage(folder_.WriteFile("agent", executable_), "1.0.0-00402",
                             folder_.Join("agent.msi"))
                    .ok());
    package_ = ReadAll(folder_.Join("agent.msi"));
  }

  testing::TempFolder folder_{"corvqxia-package"};
  std::string executable_;
  std::string package_;
};

TEST_F(PackageTest, ReadsBackTheExecutable) {
  std::string unpacked;
  const Result<PackageHeader> header =
      ReadPackage(folder_.Join("agent.msi"), [&](std::string_view piece) { unpacked += piece; });
  ASSERT_TRUE(header.ok()) << header.error().Message();
  EXPECT_EQ(header->version, "1.0.0-00402");
  EXPECT_EQ(header->size, executable_.size());
  EXPECT_EQ(unpacked, executable_);
}

struct NotAPackage {
  const char* name;
  std::string (*damage)(std::string package);
};

class RefusalTest : public PackageTest, public ::testing::WithParamInterface<NotAPackage> {};

TEST_P(RefusalTest, IsNotAPackage) {
  const std::string path = folder_.WriteFile("damaged.msi", GetParam().damage(package_));
  const Result<PackageHeader> header = ReadPackage(path);
  ASSERT_FALSE(header.ok());
  EXPECT_TRUE(header.error().Is(kNotAPackage)) << header.error().Message();
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    ::testing::Values(
        NotAPackage{"Text", [](std::string) { return std::string("MZ not a package\n\n"); }},
        NotAPackage{"Empty", [](std::string) { return std::string(); }},
        NotAPackage{"Truncated", [](std::string p) { return p.substr(0, p.size() - 1); }},
        NotAPackage{"Longer", [](std::string p) { return p + "x"; }},
        NotAPackage{"DamagedExecutable",
                    [](std::string p) {
                      p[p.size() / 2] ^= 1;
                      return p;
                    }},
        NotAPackage{"OtherMagic",
                    [](std::string p) {
                      p[0] = 'X';
                      return p;
                    }},
        NotAPackage{"UpperCaseDigest",
                    [](std::string p) {
                      const std::size_t at = p.find("sha256 ") + 7;
                      for (std::size_t i = at; i < at + 64; ++i) p[i] = std::toupper(p[i]);
                      return p;
                    }},
        NotAPackage{"NoBlankLine",
                    [](std::string p) { return p.substr(0, p.find("\n\n")) + "\n"; }},
        NotAPackage{"HeaderTooLong",
                    [](std::string p) { return p.insert(p.find("\n\n"), kMaxHeader, ' '); }}),
    [](const ::testing::TestParamInfo<NotAPackage>& info) { return info.param.name; });

// A running "agent" (a child process) and its executable: a non-package leaves both alone.
TEST_F(PackageTest, InstallRefusesANonPackageBeforeStoppingTheAgent) {
  const std::string agent = folder_.Join(kAgentName);
  std::filesystem::copy_file("/bin/sleep", agent);
  testing::ChildProcess running({agent, "30"}, {}, folder_.Join("agent.out"));
  // Once it has started: /proc shows the new program's command line only after the exec.
  Result<RunningProcess> process = Error::New("not read");
  const std::vector<std::string> arguments{agent, "30"};
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        process = ReadProcess(running.pid());
        return process.ok() && process->arguments == arguments;
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(process.ok()) << process.error().Message();
  EXPECT_EQ(process->executable, agent);
  EXPECT_EQ(process->working_folder, std::filesystem::current_path());

  const std::string original = ReadAll(agent);
  const Result<pid_t> installed =
      Install(folder_.WriteFile("not.msi", "MZ not a package\n\n"), *process);
  ASSERT_FALSE(installed.ok());
  EXPECT_TRUE(installed.error().Is(kNotAPackage)) << installed.error().Message();
  EXPECT_TRUE(running.Running());
  EXPECT_EQ(ReadAll(agent), original);
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left " << entry.path();
  }
}

}  // namespace
}  // namespace corvqxia::tools::msiexec
