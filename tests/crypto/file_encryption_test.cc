// File-encryption users, certificates and service-account impersonation on the emulated machine.

#include "lib/crypto/file_encryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/accounts.h"
#include "lib/platform/emulated/accounts_state.h"
#include "lib/platform/encrypted_file_vfs.h"
#include "lib/platform/file_encryption.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::crypto {
namespace {

constexpr char kServiceAccount[] = "derizorurezered";
constexpr char kPassword[] = "Pa55word-of-the-service";

class FileEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::emulated::InitAccounts().ok());
    AddAccount(kServiceAccount);
    folder_ = root_.DataPath("protected");
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(platform::EncryptFile(folder_).ok());
    db_path_ = folder_ + "/verifier.db";
  }

  void TearDown() override { (void)RevertToSelf(); }

  static void AddAccount(const std::string& name) {
    platform::UserInfo1 info;
    info.name = name;
    info.password = kPassword;
    std::uint32_t parm_err = 0;
    ASSERT_TRUE(platform::NetUserAdd(info, &parm_err).ok());
  }

  // Opens the database through the encrypted-file VFS: the SQLite result code and the system
  // error number the open recorded.
  std::pair<int, int> OpenDb(bool create = false) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(db_path_.c_str(), &db, flags, platform::EncryptedFileVfsName());
    int sys_errno = sqlite3_system_errno(db);
    if (rc == SQLITE_OK) {
      const char* sql =
          create ? "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('secret');" : "SELECT v FROM t;";
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return {rc, sys_errno};
  }

  // Creates the database as SYSTEM and hands it to the service account, as "system" mode does.
  void CreateProtectedDb() {
    ASSERT_TRUE(platform::CreateFileEncryptionCertificate(kServiceAccount).ok());
    ASSERT_EQ(OpenDb(/*create=*/true).first, SQLITE_OK);
    ASSERT_TRUE(AddCert(db_path_, kServiceAccount).ok());
    ASSERT_TRUE(RemoveCert(db_path_, platform::kSystemAccount).ok());
  }

  testing::TempMachineRoot root_;
  std::string folder_;
  std::string db_path_;
};

TEST_F(FileEncryptionTest, SystemModeFileOpensOnlyUnderTheServiceAccount) {
  CreateProtectedDb();

  // SYSTEM, which created the file, was removed from its users.
  EXPECT_EQ(OpenDb(), std::make_pair(SQLITE_CANTOPEN, 5));

  Error wrong = Impersonate(kServiceAccount, "not-the-password");
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.Message().starts_with("unable to run as service account (cannot logon user ("))
      << wrong.Message();
  EXPECT_EQ(wrong.SystemCode(), platform::kErrorLogonFailure);
  EXPECT_EQ(platform::CurrentThreadSid(), platform::kSystemSid);
  EXPECT_EQ(OpenDb().first, SQLITE_CANTOPEN);

  ASSERT_TRUE(Impersonate(kServiceAccount, kPassword).ok());
  EXPECT_EQ(OpenDb().first, SQLITE_OK);
  ASSERT_TRUE(RevertToSelf().ok());
  EXPECT_EQ(OpenDb().first, SQLITE_CANTOPEN);
}

TEST_F(FileEncryptionTest, ImpersonationBelongsToTheCallingThread) {
  CreateProtectedDb();
  ASSERT_TRUE(Impersonate(kServiceAccount, kPassword).ok());
  const std::string service_sid = platform::CurrentThreadSid();
  EXPECT_NE(service_sid, platform::kSystemSid);

  std::string other_sid;
  int other_rc = SQLITE_OK;
  std::thread other([&] {
    other_sid = platform::CurrentThreadSid();
    other_rc = OpenDb().first;
  });
  other.join();
  EXPECT_EQ(other_sid, platform::kSystemSid);
  EXPECT_EQ(other_rc, SQLITE_CANTOPEN);
  EXPECT_EQ(platform::CurrentThreadSid(), service_sid);
}

TEST_F(FileEncryptionTest, EnumCertInfoNamesResolvableUsers) {
  CreateProtectedDb();
  Result<std::vector<std::string>> thumbprints = LookupUserFileEncryptHash(kServiceAccount);
  ASSERT_TRUE(thumbprints.ok()) << thumbprints.error().Message();
  ASSERT_EQ(thumbprints->size(), 1u);
  EXPECT_EQ((*thumbprints)[0].size(), 40u);

  Result<std::vector<std::string>> users = EnumCertInfo(db_path_);
  ASSERT_TRUE(users.ok()) << users.error().Message();
  EXPECT_EQ(*users, std::vector<std::string>{std::string(kServiceAccount) + " (" +
                                             (*thumbprints)[0] + ")"});

  // A user whose SID no longer resolves is listed by its bare hash.
  ASSERT_TRUE(platform::NetUserDel(kServiceAccount).ok());
  users = EnumCertInfo(db_path_);
  ASSERT_TRUE(users.ok()) << users.error().Message();
  EXPECT_EQ(*users, *thumbprints);
}

TEST_F(FileEncryptionTest, AddCertWithoutCertificateLeavesTheFileAlone) {
  ASSERT_EQ(OpenDb(/*create=*/true).first, SQLITE_OK);
  Result<std::vector<std::string>> before = EnumCertInfo(db_path_);
  ASSERT_TRUE(before.ok());

  Error err = AddCert(db_path_, kServiceAccount);
  EXPECT_EQ(err.Message(), "unable to find cert for 'derizorurezered' (cert not found)");
  EXPECT_EQ(*EnumCertInfo(db_path_), *before);
}

// A self-signed certificate with the given common name and, optionally, the EFS key usage.
std::vector<std::uint8_t> MakeCert(const std::string& cn, const char* eku) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key.get());
  if (eku != nullptr) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, eku);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::vector<std::uint8_t> der(static_cast<std::size_t>(i2d_X509(cert.get(), nullptr)));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  return der;
}

TEST_F(FileEncryptionTest, OnlyCertificatesWithTheEfsUsageAndExactNameCount) {
  Result<std::unique_ptr<platform::CertStore>> store = platform::CertStore::Open("TrustedPeople");
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->Add({1 | 0x10000, MakeCert(kServiceAccount, "serverAuth")}).ok());
  ASSERT_TRUE(
      (*store)->Add({1 | 0x10000, MakeCert("Derizorurezered", "1.3.6.1.4.1.311.10.3.4")}).ok());
  ASSERT_TRUE((*store)->Add({1 | 0x10000, {0x30, 0x03, 0x02, 0x01, 0x01}}).ok());
  EXPECT_TRUE(LookupUserFileEncryptHash(kServiceAccount)->empty());

  // Two matching certificates: both thumbprints, in store order; AddCert takes the first.
  ASSERT_TRUE(platform::CreateFileEncryptionCertificate(kServiceAccount).ok());
  ASSERT_TRUE(platform::CreateFileEncryptionCertificate(kServiceAccount).ok());
  Result<std::vector<std::string>> thumbprints = LookupUserFileEncryptHash(kServiceAccount);
  ASSERT_TRUE(thumbprints.ok());
  ASSERT_EQ(thumbprints->size(), 2u);
  EXPECT_NE((*thumbprints)[0], (*thumbprints)[1]);

  ASSERT_EQ(OpenDb(/*create=*/true).first, SQLITE_OK);
  ASSERT_TRUE(AddCert(db_path_, kServiceAccount).ok());
  Result<std::vector<std::string>> users = EnumCertInfo(db_path_);
  ASSERT_TRUE(users.ok());
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[1], std::string(kServiceAccount) + " (" + (*thumbprints)[0] + ")");
}

TEST_F(FileEncryptionTest, RemoveCertOfAnAccountWithoutRecordOnlyLogs) {
  testing::LogCapture capture(root_);
  ASSERT_EQ(OpenDb(/*create=*/true).first, SQLITE_OK);
  const std::vector<std::string> before = *EnumCertInfo(db_path_);
  EXPECT_TRUE(RemoveCert(db_path_, kServiceAccount).ok());
  EXPECT_EQ(*EnumCertInfo(db_path_), before);
  EXPECT_TRUE(capture.Logged("info", "no cert removed"));
}

TEST_F(FileEncryptionTest, IsEncrypted) {
  const std::string plain = root_.DataPath("plain");
  std::filesystem::create_directories(plain);
  ASSERT_EQ(OpenDb(/*create=*/true).first, SQLITE_OK);
  EXPECT_TRUE(*IsEncrypted(folder_));
  EXPECT_TRUE(*IsEncrypted(db_path_));
  EXPECT_FALSE(*IsEncrypted(plain));
  EXPECT_FALSE(IsEncrypted(root_.DataPath("missing")).ok());
}

TEST_F(FileEncryptionTest, ReportOfAPlainErrorIsOneLine) {
  testing::LogCapture capture(root_);
  reportEFSInfo(Error::New("boom"));
  EXPECT_EQ(capture.Count("info", "InitWithPath (Error{Message:\"boom\"})"), 1u);
}

}  // namespace
}  // namespace corvqxia::crypto
