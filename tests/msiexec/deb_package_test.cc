// The next build's Debian package made from this build's, on a small package built here with
// dpkg-deb: the agent and the version change, everything else stays, and what is not a package of
// the agent is refused without writing anything.

#include "tools/msiexec/deb_package.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/debian_package.h"
#include "tests/support/temp_folder.h"
#include "tools/msiexec/package.h"

namespace corvqxia::tools::msiexec {
namespace {

namespace fs = std::filesystem;

std::string Md5(const std::string& path) { return FileDigest(path, EVP_md5()).value(); }

class DebPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Add("DEBIAN/control",
              "Package: corvqxia-identity-agent\nVersion: 1.0.0-00401\nArchitecture: all\n"
              "Maintainer: Tests <tests@corvanta.invalid>\nDescription: a test package\n");
    tree_.Add("DEBIAN/postinst", "#!/bin/sh\nexit 0\n", 0755);
    tree_.Add("usr/sbin/QXIdentityAgent", "agent of build 401\n", 0755);
    tree_.Add("usr/bin/corvqxia-signin", "sign-in client\n", 0755);
    tree_.Add("DEBIAN/md5sums",
              Md5(tree_.Path("usr/sbin/QXIdentityAgent")) + "  usr/sbin/QXIdentityAgent\n" +
                  Md5(tree_.Path("usr/bin/corvqxia-signin")) + "  usr/bin/corvqxia-signin\n");
    ASSERT_EQ(tree_.Build(this_deb_), 0) << tree_.Output();
    agent_ = folder_.WriteFile("QXIdentityAgent-00402", "agent of build 402\n");
  }

  testing::TempFolder folder_{"corvqxia-deb"};
  const testing::DebianPackageTree tree_{folder_};
  const std::string this_deb_ = folder_.Join("this.deb");
  const std::string next_deb_ = folder_.Join("next.deb");
  std::string agent_;
};

TEST_F(DebPackageTest, TheNextBuildsPackageHoldsItsAgentAndVersionAndTheRestUnchanged) {
  const Error repacked = RepackDeb(this_deb_, agent_, "1.0.0-00402", next_deb_);
  ASSERT_TRUE(repacked.ok()) << repacked.Message();

  EXPECT_EQ(DebVersion(next_deb_).value(), "1.0.0-00402");
  EXPECT_EQ(DebVersion(this_deb_).value(), "1.0.0-00401");
  const std::string out = folder_.Join("out");
  ASSERT_EQ(tree_.DpkgDeb({"--raw-extract", next_deb_, out}), 0) << tree_.Output();
  EXPECT_EQ(folder_.ReadFile("out/usr/sbin/QXIdentityAgent"), "agent of build 402\n");
  EXPECT_EQ(fs::status(out + "/usr/sbin/QXIdentityAgent").permissions(),
            static_cast<fs::perms>(0755));
  EXPECT_EQ(folder_.ReadFile("out/usr/bin/corvqxia-signin"), "sign-in client\n");
  EXPECT_EQ(folder_.ReadFile("out/DEBIAN/postinst"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(folder_.ReadFile("out/DEBIAN/md5sums"), Md5(agent_) + "  usr/sbin/QXIdentityAgent\n" +
                                                        Md5(tree_.Path("usr/bin/corvqxia-signin")) +
                                                        "  usr/bin/corvqxia-signin\n");
  ASSERT_EQ(tree_.DpkgDeb({"--contents", next_deb_}), 0) << tree_.Output();
  std::istringstream members(tree_.Output());
  int count = 0;
  for (std::string member; std::getline(members, member); ++count) {
    EXPECT_NE(member.find(" root/root "), std::string::npos) << member;
  }
  EXPECT_GT(count, 0);
}

// What RepackDeb refuses: the error's beginning, and no package written.
struct Refusal {
  const char* name;
  const char* version;
  const char* removed;  // a file of the package taken out first, or nullptr
  bool not_a_deb;
  const char* error;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class DebRefusalTest : public DebPackageTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DebRefusalTest, WritesNothing) {
  const Refusal& c = GetParam();
  if (c.removed != nullptr) {
    fs::remove(tree_.Path(c.removed));
    tree_.Add("DEBIAN/md5sums", "");
    ASSERT_EQ(tree_.Build(this_deb_), 0) << tree_.Output();
  }
  if (c.not_a_deb) folder_.WriteFile("this.deb", "not a package\n");

  const Error error = RepackDeb(this_deb_, agent_, c.version, next_deb_);

  EXPECT_TRUE(error.Message().starts_with(c.error)) << error.Message();
  EXPECT_FALSE(fs::exists(next_deb_));
  EXPECT_FALSE(fs::exists(next_deb_ + ".part"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DebRefusalTest,
    ::testing::Values(Refusal{"NotADeb", "1.0.0-00402", nullptr, true,
                              "dpkg-deb --raw-extract failed: "},
                      Refusal{"NoAgent", "1.0.0-00402", "usr/sbin/QXIdentityAgent", false,
                              "the package holds 0 files named QXIdentityAgent, not one"},
                      Refusal{"VersionWithANewLine", "1.0.0-00402\nEssential: yes", nullptr, false,
                              "\"1.0.0-00402\\nEssential: yes\" is not a Debian version"},
                      Refusal{"VersionNotStartingWithADigit", "v1.0.0-00402", nullptr, false,
                              "\"v1.0.0-00402\" is not a Debian version"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace corvqxia::tools::msiexec
