// The emulated encrypting file system, certificate stores and logon.

#include "lib/platform/file_encryption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/file.h"
#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

constexpr char kAccount[] = "svc";
constexpr char kPassword[] = "right-password";

class FileEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(emulated::InitAccounts(), testing::IsOk());
    UserInfo1 info;
    info.name = kAccount;
    info.password = kPassword;
    std::uint32_t parm_err = 0;
    ASSERT_THAT(NetUserAdd(info, &parm_err), testing::IsOk());
    folder_ = files_.Join("enc");
    ASSERT_THAT(CreateDirectories(folder_), testing::IsOk());
    ASSERT_THAT(EncryptFile(folder_), testing::IsOk());
  }
  void TearDown() override { (void)RevertToSelf(); }

  // Creates `name` in the encrypted folder, as a file-creating call does.
  std::string Create(const std::string& name) {
    const std::string path = JoinPath(folder_, name);
    EXPECT_THAT(WriteFileAtomically(path, "x", 0600), testing::IsOk());
    EXPECT_THAT(NoteFileCreated(path), testing::IsOk());
    return path;
  }

  void ImpersonateAccount() {
    Result<TokenHandle> logon =
        LogonUser(kAccount, ".", kPassword, kLogon32LogonBatch, kLogon32ProviderDefault);
    ASSERT_THAT(logon, testing::IsOk());
    Result<TokenHandle> restricted = CreateRestrictedToken(*logon, kDisableMaxPrivilege);
    ASSERT_THAT(restricted, testing::IsOk());
    EXPECT_TRUE((*restricted)->restricted);
    ASSERT_THAT(ImpersonateLoggedOnUser(*restricted), testing::IsOk());
  }

  TempMachineRoot root_;
  testing::TempFolder files_;
  std::string folder_;
};

TEST_F(FileEncryptionTest, AttributesFollowTheFolder) {
  const std::string plain = files_.Join("plain.txt");
  ASSERT_THAT(WriteFileAtomically(plain, "x", 0600), testing::IsOk());
  ASSERT_THAT(NoteFileCreated(plain), testing::IsOk());
  const std::string inside = Create("a.db");

  EXPECT_EQ(*GetFileAttributes(folder_), kFileAttributeDirectory | kFileAttributeEncrypted);
  EXPECT_EQ(*GetFileAttributes(inside), kFileAttributeEncrypted);
  EXPECT_EQ(*GetFileAttributes(plain), kFileAttributeNormal);
  EXPECT_EQ(GetFileAttributes(files_.Join("missing")).error().SystemCode(), kErrorFileNotFound);

  ASSERT_THAT(NoteFileDeleted(inside), testing::IsOk());
  EXPECT_EQ(*GetFileAttributes(inside), kFileAttributeNormal);
}

TEST_F(FileEncryptionTest, NewFileBelongsToItsCreator) {
  ImpersonateAccount();
  const std::string path = Create("mine.db");
  std::vector<EncryptionCertificateHash> users;
  ASSERT_EQ(QueryUsersOnEncryptedFile(path, &users), 0);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].user_sid, *LookupAccountSid(kAccount));
  EXPECT_EQ(users[0].hash.size(), 20u);
  EXPECT_EQ(users[0].display_information, u"svc");

  // SYSTEM is not one of its users: it may not change them.
  ASSERT_THAT(RevertToSelf(), testing::IsOk());
  EXPECT_EQ(RemoveUsersFromEncryptedFile(path, users), kErrorAccessDenied);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(FileEncryptionTest, AddAndRemoveUsers) {
  const std::string path = Create("shared.db");
  Result<std::vector<std::uint8_t>> cert = CreateFileEncryptionCertificate(kAccount);
  ASSERT_THAT(cert, testing::IsOk());
  const std::string sid = *LookupAccountSid(kAccount);

  ASSERT_EQ(AddUsersToEncryptedFile(path, {{sid, kX509AsnEncoding, *cert}}), 0);
  ASSERT_EQ(AddUsersToEncryptedFile(path, {{sid, kX509AsnEncoding, *cert}}), 0);  // no twin
  std::vector<EncryptionCertificateHash> users;
  ASSERT_EQ(QueryUsersOnEncryptedFile(path, &users), 0);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].user_sid, kSystemSid);
  EXPECT_EQ(users[1].user_sid, sid);

  ASSERT_EQ(RemoveUsersFromEncryptedFile(path, {users[0]}), 0);
  ASSERT_EQ(QueryUsersOnEncryptedFile(path, &users), 0);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].user_sid, sid);

  EXPECT_EQ(AddUsersToEncryptedFile(files_.Join("missing"), {{sid, kX509AsnEncoding, *cert}}),
            kErrorFileNotFound);
}

TEST_F(FileEncryptionTest, StoreEnumerationEndsWithNotFound) {
  Result<std::unique_ptr<CertStore>> store = CertStore::Open("TrustedPeople");
  ASSERT_THAT(store, testing::IsOk());
  EXPECT_EQ((*store)->Enum(0).error().SystemCode(), kCryptENotFound);
  ASSERT_THAT(CreateFileEncryptionCertificate(kAccount), testing::IsOk());
  Result<StoreCertificate> first = (*store)->Enum(0);
  ASSERT_THAT(first, testing::IsOk());
  EXPECT_FALSE(first->encoded.empty());
  EXPECT_EQ((*store)->Enum(1).error().SystemCode(), kCryptENotFound);
  EXPECT_FALSE(CreateFileEncryptionCertificate("nobody").ok());
}

TEST_F(FileEncryptionTest, LogonChecksDomainAndPassword) {
  struct Case {
    const char* domain;
    const char* password;
    int code;
  };
  for (const Case& c :
       {Case{".", "wrong", kErrorLogonFailure}, Case{"OTHER-PC", kPassword, kErrorLogonFailure}}) {
    Result<TokenHandle> token =
        LogonUser(kAccount, c.domain, c.password, kLogon32LogonBatch, kLogon32ProviderDefault);
    EXPECT_EQ(token.error().SystemCode(), c.code) << c.domain;
  }
  EXPECT_EQ(CurrentThreadSid(), kSystemSid);
  ImpersonateAccount();
  EXPECT_EQ(CurrentThreadSid(), *LookupAccountSid(kAccount));
}

}  // namespace
}  // namespace corvqxia::platform
