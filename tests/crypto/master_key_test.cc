#include "lib/crypto/master_key.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/crypto/base64.h"
#include "lib/crypto/encryption.h"
#include "tests/crypto/test_util.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::crypto {
namespace {

using crypto_testing::Bytes;
using crypto_testing::Count;
using crypto_testing::FakeSystemUuid;
using crypto_testing::Hex;
using crypto_testing::LogCapture;

std::vector<std::uint8_t> Filled(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return bytes;
}

class MasterKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteDataFile("k2", R"({"version":1})");
    Result<std::unique_ptr<Key2Manager>> manager = NewKey2Manager(system_);
    ASSERT_TRUE(manager.ok());
    key2_manager_ = std::move(*manager);
    ASSERT_TRUE(key2_manager_->Init().ok());
  }

  // The master key as the identity cloud sends it: encrypted with key2, in Base64.
  std::string FromCloud(const std::vector<std::uint8_t>& master) const {
    Result<SecretBytes> key2 = key2_manager_->GetKey2();
    EXPECT_TRUE(key2.ok());
    Result<std::vector<std::uint8_t>> sealed = Encrypt(master, *key2);
    EXPECT_TRUE(sealed.ok());
    return Base64Encode(*sealed);
  }

  static std::vector<std::uint8_t> Seal(std::string_view plain,
                                        const std::vector<std::uint8_t>& key) {
    Result<std::vector<std::uint8_t>> sealed = Encrypt(Bytes(plain), key);
    EXPECT_TRUE(sealed.ok());
    return sealed.ok() ? *sealed : std::vector<std::uint8_t>();
  }

  // The plain text MasterDecrypt gives for `data`, or its error's text.
  std::string Open(MasterKeyHolder& holder, const std::vector<std::uint8_t>& data) {
    Result<std::unique_ptr<Protector>> opened = holder.MasterDecrypt(data);
    if (!opened.ok()) return "error: " + opened.error().Message();
    return std::string((*opened)->NewString().text);
  }

  corvqxia::testing::TempMachineRoot machine_;
  std::shared_ptr<FakeSystemUuid> system_ = std::make_shared<FakeSystemUuid>();
  std::unique_ptr<Key2Manager> key2_manager_;
  const std::vector<std::uint8_t> master_ = Filled(32, 0x10);
};

TEST_F(MasterKeyTest, BeforeAnyMasterKeyMasterDecryptFailsAndSaysSo) {
  MasterKeyHolder holder;
  LogCapture capture;
  EXPECT_EQ(Open(holder, Seal("random key", master_)),
            "error: failed to new cipher (invalid key size 0)");
  const std::string log = capture.Stop();
  EXPECT_EQ(Count(log, "level=error msg=\"Failed to protect master\""), 1) << log;
  EXPECT_FALSE(holder.IsReady());
}

TEST_F(MasterKeyTest, TheCloudsMasterKeyOpensTheRandomKey) {
  MasterKeyHolder holder;
  const std::vector<std::uint8_t> random_key = Filled(24, 0x61);
  LogCapture capture;
  ASSERT_TRUE(holder.DecryptMasterKey(FromCloud(master_), *key2_manager_).ok());
  EXPECT_TRUE(holder.IsReady());

  Result<std::unique_ptr<Protector>> opened = holder.MasterDecrypt(
      Seal({reinterpret_cast<const char*>(random_key.data()), random_key.size()}, master_));
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ((*opened)->NewHexString().text, Hex(random_key));
  EXPECT_EQ((*opened)->NewRandomKeyString().text, Base64Encode(random_key));
  const std::string log = capture.Stop();
  for (const std::string& secret :
       {Hex(master_), Base64Encode(master_), Hex(random_key), Base64Encode(random_key)}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

TEST_F(MasterKeyTest, ALaterMasterKeyReplacesTheFirst) {
  MasterKeyHolder holder;
  const std::vector<std::uint8_t> second = Filled(32, 0x80);
  ASSERT_TRUE(holder.DecryptMasterKey(FromCloud(master_), *key2_manager_).ok());
  ASSERT_TRUE(holder.DecryptMasterKey(FromCloud(second), *key2_manager_).ok());
  EXPECT_EQ(Open(holder, Seal("under the second", second)), "under the second");
  EXPECT_EQ(Open(holder, Seal("under the first", master_)),
            "error: failed to decrypt (message authentication failed)");
}

struct BadMessage {
  std::string name;
  std::string text;
  std::string error;
};

class BadMasterKeyTest : public MasterKeyTest, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(BadMasterKeyTest, FailsAndLeavesTheMasterKeyAsItWas) {
  MasterKeyHolder holder;
  Error error = holder.DecryptMasterKey(GetParam().text, *key2_manager_);
  EXPECT_EQ(error.Message(), GetParam().error);
  EXPECT_FALSE(holder.IsReady());

  ASSERT_TRUE(holder.DecryptMasterKey(FromCloud(master_), *key2_manager_).ok());
  error = holder.DecryptMasterKey(GetParam().text, *key2_manager_);
  EXPECT_EQ(error.Message(), GetParam().error);
  EXPECT_EQ(Open(holder, Seal("still there", master_)), "still there");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BadMasterKeyTest,
    ::testing::Values(
        BadMessage{"NotBase64", "bm90 YmFzZTY0", "illegal base64 data at input byte 4"},
        BadMessage{"TooShort",
                   "AAECAwQFBgcICQo=", "failed to decrypt (data shorter than the nonce)"},
        BadMessage{"NotAuthentic", Base64Encode(std::vector<std::uint8_t>(12 + 32 + 16, 0x33)),
                   "failed to decrypt (message authentication failed)"}),
    [](const ::testing::TestParamInfo<BadMessage>& info) { return info.param.name; });

TEST_F(MasterKeyTest, AFailingVolumeQueryFailsTheMasterKey) {
  MasterKeyHolder holder;
  const std::string text = FromCloud(master_);
  system_->volume_error = Error::New("enumVolume 'x'");
  EXPECT_EQ(holder.DecryptMasterKey(text, *key2_manager_).Message(), "enumVolume 'x'");
  EXPECT_FALSE(holder.IsReady());
}

TEST_F(MasterKeyTest, TamperedDataGivesNoProtector) {
  MasterKeyHolder holder;
  ASSERT_TRUE(holder.DecryptMasterKey(FromCloud(master_), *key2_manager_).ok());
  std::vector<std::uint8_t> data = Seal("random key", master_);
  data.back() ^= 1;
  EXPECT_EQ(Open(holder, data), "error: failed to decrypt (message authentication failed)");
}

TEST_F(MasterKeyTest, ReadersAndAReplacementDoNotOverlap) {
  MasterKeyHolder holder;
  const std::string text = FromCloud(master_);
  ASSERT_TRUE(holder.DecryptMasterKey(text, *key2_manager_).ok());
  const std::vector<std::uint8_t> data = Seal("random key", master_);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(holder.DecryptMasterKey(text, *key2_manager_).ok());
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) EXPECT_EQ(Open(holder, data), "random key");
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST_F(MasterKeyTest, PackageLevelOperationsUseTheProcessHolder) {
  SetProcessKey2Manager(nullptr);  // as at process start, when all tests share one process
  EXPECT_EQ(DecryptMasterKey(FromCloud(master_)).Message(), "key2 manager is not set up");
  SetProcessKey2Manager(std::move(key2_manager_));
  EXPECT_FALSE(IsMasterKeyReady());

  const std::vector<std::uint8_t> data = Seal("random key", master_);
  ASSERT_TRUE(
      DecryptMasterKey(Base64Encode(*Encrypt(master_, *ProcessKey2Manager()->GetKey2()))).ok());
  EXPECT_TRUE(IsMasterKeyReady());
  Result<std::unique_ptr<Protector>> opened = MasterDecrypt(data);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)->NewString().text, "random key");
}

}  // namespace
}  // namespace corvqxia::crypto
