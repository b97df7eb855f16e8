// The cipher of an authenticated connection: frames of nonce, ciphertext and tag under the
// session key, each independent of the others, and the frames it refuses.

#include "lib/ipc/encrypted_channel.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/ipc/socket_pair.h"

namespace corvqxia::ipc {
namespace {

using testing::Text;

constexpr char kAuthenticationFailed[] = "failed to decrypt (message authentication failed)";
constexpr char kShorterThanNonce[] = "failed to decrypt (data shorter than the nonce)";
constexpr std::size_t kOverhead = 12 + 16;  // nonce and tag
const std::string kRequest = R"({"action":"get_random_key","data":null})";

std::unique_ptr<EncryptedChannel> Channel(std::uint8_t fill = 0x5a, std::size_t size = 32) {
  Result<std::unique_ptr<EncryptedChannel>> channel =
      NewEncryptedChannel(std::vector<std::uint8_t>(size, fill));
  EXPECT_TRUE(channel.ok()) << channel.error().Message();
  return channel.ok() ? std::move(*channel) : nullptr;
}

std::vector<std::uint8_t> Frame(EncryptedChannel& channel, const std::string& message) {
  Result<std::vector<std::uint8_t>> frame = channel.Write(crypto::AsBytes(message));
  EXPECT_TRUE(frame.ok()) << frame.error().Message();
  return frame.ok() ? *frame : std::vector<std::uint8_t>();
}

struct KeySize {
  std::size_t size;
  const char* failure;  // empty when the key is accepted
};

class EncryptedChannelKeyTest : public ::testing::TestWithParam<KeySize> {};

TEST_P(EncryptedChannelKeyTest, AcceptsOnlyAesKeyLengths) {
  Result<std::unique_ptr<EncryptedChannel>> channel =
      NewEncryptedChannel(std::vector<std::uint8_t>(GetParam().size, 1));
  EXPECT_EQ(channel.error().Message(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EncryptedChannelKeyTest,
    ::testing::Values(KeySize{0, "failed to new cipher (invalid key size 0)"}, KeySize{16, ""},
                      KeySize{24, ""}, KeySize{31, "failed to new cipher (invalid key size 31)"},
                      KeySize{32, ""}, KeySize{33, "failed to new cipher (invalid key size 33)"}));

TEST(EncryptedChannelTest, FramesRoundTrip) {
  const std::unique_ptr<EncryptedChannel> channel = Channel();
  for (const std::string& message : {std::string(), kRequest, std::string(65000, 'm')}) {
    const std::vector<std::uint8_t> frame = Frame(*channel, message);
    ASSERT_EQ(frame.size(), kOverhead + message.size());
    Result<Message> opened = channel->Read(frame);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_TRUE(Text(*opened) == message) << message.size() << " bytes";
  }
}

TEST(EncryptedChannelTest, TwoEncryptionsOfOneMessageDiffer) {
  const std::unique_ptr<EncryptedChannel> channel = Channel();
  const std::vector<std::uint8_t> first = Frame(*channel, kRequest);
  const std::vector<std::uint8_t> second = Frame(*channel, kRequest);
  EXPECT_NE(first, second);
  EXPECT_NE(std::vector<std::uint8_t>(first.begin(), first.begin() + 12),
            std::vector<std::uint8_t>(second.begin(), second.begin() + 12));
}

TEST(EncryptedChannelTest, AReplayedFrameOpensAgainAsFramesAreIndependent) {
  const std::unique_ptr<EncryptedChannel> channel = Channel();
  const std::vector<std::uint8_t> frame = Frame(*channel, kRequest);
  for (int i = 0; i < 2; ++i) {
    Result<Message> opened = channel->Read(frame);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_EQ(Text(*opened), kRequest);
  }
}

TEST(EncryptedChannelTest, AnotherKeysFrameIsRefused) {
  const std::vector<std::uint8_t> frame = Frame(*Channel(0x01), kRequest);
  EXPECT_EQ(Channel(0x02)->Read(frame).error().Message(), kAuthenticationFailed);
}

TEST(EncryptedChannelTest, ATamperedFrameIsRefused) {
  const std::unique_ptr<EncryptedChannel> channel = Channel();
  const std::vector<std::uint8_t> frame = Frame(*channel, kRequest);
  // The first and last byte of the nonce, of the ciphertext and of the tag.
  const std::size_t tag = frame.size() - 16;
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{11}, std::size_t{12}, tag - 1, tag, frame.size() - 1}) {
    std::vector<std::uint8_t> tampered = frame;
    tampered[at] ^= 0x01;
    EXPECT_EQ(channel->Read(tampered).error().Message(), kAuthenticationFailed) << "byte " << at;
  }
}

TEST(EncryptedChannelTest, ATruncatedFrameIsRefused) {
  const std::unique_ptr<EncryptedChannel> channel = Channel();
  const std::vector<std::uint8_t> frame = Frame(*channel, kRequest);
  struct Truncation {
    std::size_t length;
    const char* failure;
  };
  for (const Truncation& t :
       {Truncation{0, kShorterThanNonce}, Truncation{11, kShorterThanNonce},
        Truncation{12, kAuthenticationFailed}, Truncation{kOverhead - 1, kAuthenticationFailed},
        Truncation{frame.size() - 1, kAuthenticationFailed}}) {
    const std::vector<std::uint8_t> truncated(
        frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(t.length));
    EXPECT_EQ(channel->Read(truncated).error().Message(), t.failure) << t.length << " bytes";
  }
}

}  // namespace
}  // namespace corvqxia::ipc
