#include "lib/crypto/key2_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/crypto/encryption.h"
#include "lib/crypto/key2_derivation.h"
#include "tests/crypto/test_util.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::crypto {
namespace {

using crypto_testing::Count;
using crypto_testing::FakeSystemUuid;
using crypto_testing::Hex;
using crypto_testing::LogCapture;

constexpr char kSaltBase64[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// The derivations over the fake's volume UUID "3f1c2a4e-8b7d-4e21-9a0c-5d6e7f809a1b" (and, for
// version 2, the salt 00 01 .. 1f), computed independently of this code.
constexpr char kVersion1Key[] = "3915e58dab8bc7ec85f537bcb62d0de6";
constexpr char kVersion2Key[] = "29ec719563576a7a29d99f3d7cae13ee60ae7a0a984c072b27fd67064284a529";

TEST(Key2DerivationTest, FixedTextsHaveTheirLengths) {
  EXPECT_EQ(kKey2Prefix.size(), 24u);
  EXPECT_EQ(kKey2Prefix.back(), '-');
  ASSERT_EQ(kKey2Suffix.size(), 9u);
  EXPECT_EQ(kKey2Suffix.front(), '-');
  EXPECT_EQ(kKey2Suffix.find_first_not_of("0123456789", 1), std::string_view::npos);
}

TEST(Key2DerivationTest, FallbackOfAKnownUuid) {
  Result<SecretBytes> key = DeriveFallbackKey2("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(Hex(*key), "55bed88ed746219b5c744669b6bb503852a81b6ffece85feb1940486253ad1ff");
}

class Key2ManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Key2Manager> NewManager() {
    Result<std::unique_ptr<Key2Manager>> manager = NewKey2Manager(system_);
    EXPECT_TRUE(manager.ok());
    return std::move(*manager);
  }
  std::unique_ptr<Key2Manager> InitManager() {
    std::unique_ptr<Key2Manager> manager = NewManager();
    Error error = manager->Init();
    EXPECT_TRUE(error.ok()) << error.Message();
    return manager;
  }
  std::string Key2Of(const Key2Manager& manager) {
    Result<SecretBytes> key = manager.GetKey2();
    EXPECT_TRUE(key.ok()) << key.error().Message();
    return key.ok() ? Hex(*key) : "";
  }
  bool KeyFileExists() const { return std::filesystem::exists(machine_.DataPath("k2")); }

  corvqxia::testing::TempMachineRoot machine_;
  std::shared_ptr<FakeSystemUuid> system_ = std::make_shared<FakeSystemUuid>();
};

TEST_F(Key2ManagerTest, WithoutKeyFileKey2IsVersion2WithASaltNewAtEveryStart) {
  std::unique_ptr<Key2Manager> first = InitManager();
  std::unique_ptr<Key2Manager> second = InitManager();
  EXPECT_EQ(first->info().Version, 2);
  EXPECT_EQ(first->info().Salt.size(), 32u);
  EXPECT_TRUE(first->info().Body.empty());

  const std::string key = Key2Of(*first);
  EXPECT_EQ(key.size(), 64u);  // 32 bytes
  EXPECT_EQ(Key2Of(*first), key);
  EXPECT_NE(Key2Of(*second), key);
  EXPECT_EQ(system_->volume_queries, 3);  // derived anew at every call
  EXPECT_FALSE(KeyFileExists());
}

TEST_F(Key2ManagerTest, WithoutHardwareIdentifiersKey2IsTheRandomFallback) {
  system_->hardware_error = Error::New("no SMBIOS table");
  LogCapture capture;
  std::unique_ptr<Key2Manager> first = InitManager();
  std::unique_ptr<Key2Manager> second = InitManager();
  const std::string log = capture.Stop();

  EXPECT_EQ(Count(log, "level=error msg=\"HwIdInfo failed, no SMBIOS table\""), 2) << log;
  EXPECT_EQ(first->info().Body.size(), 32u);
  EXPECT_EQ(Key2Of(*first), Hex(first->info().Body));
  EXPECT_NE(Key2Of(*first), Key2Of(*second));
  EXPECT_EQ(system_->volume_queries, 0);
  EXPECT_FALSE(KeyFileExists());
}

TEST_F(Key2ManagerTest, Version1KeyFileGivesTheMd5Derivation) {
  machine_.WriteDataFile("k2", R"({"version":1})");
  std::unique_ptr<Key2Manager> manager = InitManager();
  EXPECT_EQ(Key2Of(*manager), kVersion1Key);
  EXPECT_EQ(Key2Of(*manager), kVersion1Key);
  EXPECT_EQ(system_->volume_queries, 2);
}

TEST_F(Key2ManagerTest, Version2KeyFileGivesTheSha256Derivation) {
  machine_.WriteDataFile("k2", std::string(R"({"version":2,"s":")") + kSaltBase64 + "\"}");
  std::unique_ptr<Key2Manager> manager = InitManager();
  EXPECT_EQ(Key2Of(*manager), kVersion2Key);
}

class Key2BodyTest : public Key2ManagerTest, public ::testing::WithParamInterface<int> {};

TEST_P(Key2BodyTest, ABodyIsKey2WhateverTheVersion) {
  machine_.WriteDataFile(
      "k2", "{\"version\":" + std::to_string(GetParam()) + ",\"b\":\"AAECAwQFBgcICQoLDA0ODw==\"}");
  std::unique_ptr<Key2Manager> manager = InitManager();
  EXPECT_EQ(Key2Of(*manager), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(system_->volume_queries, 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, Key2BodyTest, ::testing::Values(0, 1, 2, 9));

TEST_F(Key2ManagerTest, AFailingVolumeQueryFailsEveryDerivation) {
  const Error volume_error = Error::New("cannot find system volume 'C:'");
  system_->volume_error = volume_error;
  machine_.WriteDataFile("k2", R"({"version":1})");
  std::unique_ptr<Key2Manager> manager = InitManager();
  LogCapture capture;
  Result<SecretBytes> key = manager->GetKey2();
  Result<SecretBytes> private_key = manager->GetPrivateKey();  // no file: fails on reading first
  Error set_error = manager->SetPrivateKey("-----BEGIN RSA PRIVATE KEY-----");
  const std::string log = capture.Stop();

  ASSERT_FALSE(key.ok());
  EXPECT_TRUE(key.error().Is(volume_error));
  EXPECT_TRUE(set_error.Is(volume_error));
  EXPECT_FALSE(private_key.ok());
  EXPECT_EQ(Count(log, "msg=\"GetSystemVolumeUuid failed, cannot find system volume 'C:'\""), 2)
      << log;
  EXPECT_FALSE(std::filesystem::exists(machine_.DataPath("private.key")));
}

struct CorruptFile {
  std::string content;
  std::string error;
};

class CorruptKeyFileTest : public Key2ManagerTest,
                           public ::testing::WithParamInterface<CorruptFile> {};

TEST_P(CorruptKeyFileTest, InitFailsAndTakesNothingFromIt) {
  machine_.WriteDataFile("k2", GetParam().content);
  std::unique_ptr<Key2Manager> manager = NewManager();
  Error error = manager->Init();
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.Message(), GetParam().error);
  EXPECT_EQ(manager->info().Version, 0);
  EXPECT_TRUE(manager->info().Salt.empty());
  EXPECT_TRUE(manager->info().Body.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptKeyFileTest,
    ::testing::Values(CorruptFile{"\x8b\x1f garbage",
                                  "json: syntax error at offset 0: expected a value"},
                      CorruptFile{R"({"version":2,"b":"AAECAwQFBgcICQoLDA0ODw=)",
                                  "json: b: unexpected end of JSON input"},
                      CorruptFile{R"({"version":2,"b":"AAECAwQFBgc!CQoLDA0ODw=="})",
                                  "json: b: invalid Base64 text"}));

TEST_F(Key2ManagerTest, AKeyFileThatCannotBeReadFailsInit) {
  std::filesystem::create_directory(machine_.DataPath("k2"));
  std::unique_ptr<Key2Manager> manager = NewManager();
  EXPECT_FALSE(manager->Init().ok());
}

TEST_F(Key2ManagerTest, PrivateKeyIsStoredEncryptedForTheOwnerOnly) {
  std::unique_ptr<Key2Manager> manager = InitManager();
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n";
  ASSERT_TRUE(manager->SetPrivateKey(pem).ok());

  const std::string stored = machine_.ReadDataFile("private.key");
  EXPECT_EQ(stored.size(), kNonceSize + pem.size() + kTagSize);
  EXPECT_EQ(stored.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(machine_.DataPath("private.key")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  Result<SecretBytes> loaded = manager->GetPrivateKey();
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(AsText(*loaded), pem);
}

TEST_F(Key2ManagerTest, APrivateKeyUnderAnotherKey2DoesNotAuthenticate) {
  std::unique_ptr<Key2Manager> writer = InitManager();
  ASSERT_TRUE(writer->SetPrivateKey("private key text").ok());

  std::unique_ptr<Key2Manager> reader = InitManager();  // another salt: another key2
  Result<SecretBytes> loaded = reader->GetPrivateKey();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().Message(), "failed to decrypt (message authentication failed)");

  std::string tampered = machine_.ReadDataFile("private.key");
  tampered[20] ^= 0x40;
  machine_.WriteDataFile("private.key", tampered);
  loaded = writer->GetPrivateKey();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().Message(), "failed to decrypt (message authentication failed)");
}

TEST_F(Key2ManagerTest, AMissingPrivateKeyFails) {
  std::unique_ptr<Key2Manager> manager = InitManager();
  Result<SecretBytes> loaded = manager->GetPrivateKey();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().SystemCode(), ENOENT);
}

TEST_F(Key2ManagerTest, PackageLevelOperationsUseTheProcessManager) {
  SetProcessKey2Manager(nullptr);  // as at process start, when all tests share one process
  EXPECT_EQ(Init().Message(), "key2 manager is not set up");
  EXPECT_EQ(GetKey2().error().Message(), "key2 manager is not set up");

  machine_.WriteDataFile("k2", R"({"version":1})");
  SetProcessKey2Manager(NewManager());
  ASSERT_TRUE(Init().ok());
  Result<SecretBytes> key = GetKey2();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(Hex(*key), kVersion1Key);
  ASSERT_TRUE(SetPrivateKey("pem").ok());
  Result<SecretBytes> loaded = GetPrivateKey();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(AsText(*loaded), "pem");
}

}  // namespace
}  // namespace corvqxia::crypto
