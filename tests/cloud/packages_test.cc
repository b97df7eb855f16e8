// The packages the development cloud pushes: the version and checksum of the stand-in msiexec's
// package and of a Debian package, and the files that are no agent package.

#include "tools/cloud/packages.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "tests/support/debian_package.h"
#include "tests/support/temp_folder.h"
#include "tools/msiexec/package.h"

namespace corvqxia::tools::cloud {
namespace {

constexpr char kBaseUrl[] = "https://127.0.0.1:40817";

class PackageShelfTest : public ::testing::Test {
 protected:
  // Builds the Debian package `name` of `version` on the shelf.
  void AddDeb(const std::string& name, const std::string& version) {
    const testing::TempFolder scratch{"corvqxia-tree"};
    const testing::DebianPackageTree tree(scratch);
    tree.Add("DEBIAN/control", "Package: corvqxia-identity-agent\nVersion: " + version +
                                   "\nArchitecture: all\nMaintainer: Tests <t@corvanta.invalid>\n"
                                   "Description: a test package\n");
    ASSERT_EQ(tree.Build(shelf_folder_.Join(name)), 0) << tree.Output();
  }

  std::string Md5(const std::string& name) const {
    return msiexec::FileDigest(shelf_folder_.Join(name), EVP_md5()).value();
  }

  testing::TempFolder shelf_folder_{"corvqxia-shelf"};
  const PackageShelf shelf_{shelf_folder_.path()};
};

TEST_F(PackageShelfTest, AnUpgradeCarriesTheVersionAndChecksumOfEitherKindOfPackage) {
  const std::string msi = "QXIdentityAgent-1.0.0-00402.msi";
  const std::string deb = "corvqxia-identity-agent_2.1.3-00405_amd64.deb";
  ASSERT_TRUE(msiexec::WritePackage(shelf_folder_.WriteFile("agent", "an agent\n"), "1.0.0-00402",
                                    shelf_folder_.Join(msi))
                  .ok());
  AddDeb(deb, "2.1.3-00405");

  struct Expected {
    std::string name, major, minor, hotfix, build;
  };
  for (const Expected& e :
       {Expected{msi, "1", "0", "0", "00402"}, Expected{deb, "2", "1", "3", "00405"}}) {
    const Result<protocol::DeviceUpgrade> upgrade = shelf_.Upgrade(e.name, kBaseUrl);
    ASSERT_TRUE(upgrade.ok()) << e.name << ": " << upgrade.error().Message();
    EXPECT_EQ(upgrade->Major, e.major);
    EXPECT_EQ(upgrade->Minor, e.minor);
    EXPECT_EQ(upgrade->Hotfix, e.hotfix);
    EXPECT_EQ(upgrade->BuildNumber, e.build);
    EXPECT_EQ(upgrade->URL, std::string(kBaseUrl) + "/packages/" + e.name);
    EXPECT_EQ(upgrade->Checksum, Md5(e.name));
  }
}

TEST_F(PackageShelfTest, AFileThatIsNoAgentPackageIsRefusedAndAMissingOneUnknown) {
  shelf_folder_.WriteFile("text.deb", "not a Debian package\n");
  shelf_folder_.WriteFile("text.msi", "not an agent package\n");

  for (const char* name : {"text.deb", "text.msi"}) {
    const Result<protocol::DeviceUpgrade> upgrade = shelf_.Upgrade(name, kBaseUrl);
    ASSERT_FALSE(upgrade.ok()) << name;
    EXPECT_FALSE(upgrade.error().Is(ErrUnknownPackage())) << upgrade.error().Message();
  }
  EXPECT_TRUE(shelf_.Upgrade("missing.deb", kBaseUrl).error().Is(ErrUnknownPackage()));
}

}  // namespace
}  // namespace corvqxia::tools::cloud
