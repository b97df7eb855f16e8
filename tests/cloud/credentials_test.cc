#include "tools/cloud/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/platform/file.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::tools::cloud {
namespace {

using corvqxia::testing::ReadWholeFile;

class CredentialsTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return state_ + "/" + name; }

  corvqxia::testing::TempMachineRoot machine_;
  std::string state_ = machine_.root() + "/cloud";
};

TEST_F(CredentialsTest, FirstStartMakesTheCaAndKeepsTheKeysPrivate) {
  const Result<ServerCredentials> made = LoadOrMakeCredentials(state_, {"localhost", "127.0.0.1"});
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_EQ(made->ca_file, Path(kCaCertificateFile));
  EXPECT_TRUE(ReadWholeFile(made->ca_file).starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(made->private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
  for (const char* key_file : {kCaKeyFile, kServerKeyFile}) {
    struct stat info {};
    ASSERT_EQ(stat(Path(key_file).c_str(), &info), 0) << key_file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << key_file;
  }
}

TEST_F(CredentialsTest, LaterStartsKeepTheCaAndReissueOnlyForNewNames) {
  const Result<ServerCredentials> first = LoadOrMakeCredentials(state_, {"localhost"});
  ASSERT_TRUE(first.ok());
  const std::string ca = ReadWholeFile(first->ca_file);

  const Result<ServerCredentials> same = LoadOrMakeCredentials(state_, {"localhost"});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->certificate_pem, first->certificate_pem);

  const Result<ServerCredentials> wider =
      LoadOrMakeCredentials(state_, {"localhost", "cloud.test", "10.1.2.3"});
  ASSERT_TRUE(wider.ok());
  EXPECT_NE(wider->certificate_pem, first->certificate_pem);
  EXPECT_EQ(ReadWholeFile(wider->ca_file), ca);
}

TEST_F(CredentialsTest, DamagedCaIsMadeAnewWithANewServerCertificate) {
  const Result<ServerCredentials> first = LoadOrMakeCredentials(state_, {"localhost"});
  ASSERT_TRUE(first.ok());
  const std::string ca = ReadWholeFile(first->ca_file);
  ASSERT_TRUE(platform::WriteFileAtomically(Path(kCaKeyFile), "garbage", 0600).ok());

  const Result<ServerCredentials> again = LoadOrMakeCredentials(state_, {"localhost"});
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_NE(ReadWholeFile(again->ca_file), ca);
  EXPECT_NE(again->certificate_pem, first->certificate_pem);
}

}  // namespace
}  // namespace corvqxia::tools::cloud
