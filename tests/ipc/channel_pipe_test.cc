// A connection's channel over a Unix socket pair: plain messages until a cipher is set, frames in
// both directions after, and what ends the reading side.

#include "lib/ipc/channel_pipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/ipc/encrypted_channel.h"
#include "lib/ipc/string_ipc.h"
#include "tests/ipc/socket_pair.h"

namespace corvqxia::ipc {
namespace {

using testing::SocketPair;
using testing::Text;

const std::string kDelim(kDelimiter);
const std::string kRequest = R"({"action":"get_random_key","data":null})";

std::unique_ptr<IPipe> Cipher(std::uint8_t fill) {
  Result<std::unique_ptr<EncryptedChannel>> cipher =
      NewEncryptedChannel(std::vector<std::uint8_t>(32, fill));
  EXPECT_TRUE(cipher.ok()) << cipher.error().Message();
  return cipher.ok() ? std::move(*cipher) : nullptr;
}

// A connection's two ends, each seen through a ChannelPipe, as the agent and its client see it.
struct Pipes {
  Pipes()
      : server(std::make_unique<StringIpc>(sockets.server, kDelimiter)),
        client(std::make_unique<StringIpc>(sockets.client, kDelimiter)) {}

  void SetCiphers(std::uint8_t server_key, std::uint8_t client_key) {
    server.SetCipher(Cipher(server_key));
    client.SetCipher(Cipher(client_key));
  }

  SocketPair sockets;
  ChannelPipe server;
  ChannelPipe client;
};

// The next message `pipe` reads, which must be one.
std::string ReadText(ChannelPipe& pipe) {
  Result<std::optional<Message>> message = pipe.Read();
  EXPECT_TRUE(message.ok()) << message.error().Message();
  if (!message.ok() || !message->has_value()) return "(no message)";
  return Text(**message);
}

TEST(ChannelPipeTest, PlainMessagesPassUnchangedBeforeACipherIsSet) {
  Pipes pipes;
  pipes.sockets.client.Send(kRequest + kDelim);
  EXPECT_EQ(ReadText(pipes.server), kRequest);

  ASSERT_TRUE(pipes.server.Write(crypto::AsBytes(R"({"success":true})")).ok());
  pipes.sockets.server.EndWrites();
  StringIpc raw(pipes.sockets.client, kDelimiter);
  Result<std::optional<Message>> message = raw.Read();
  ASSERT_TRUE(message.ok() && message->has_value());
  EXPECT_EQ(Text(**message), R"({"success":true})");
}

TEST(ChannelPipeTest, WithACipherEveryMessageTravelsAsAFrameBothWays) {
  Pipes pipes;
  pipes.SetCiphers(7, 7);
  ASSERT_TRUE(pipes.client.Write(crypto::AsBytes(kRequest)).ok());
  EXPECT_EQ(ReadText(pipes.server), kRequest);

  const std::string reply = R"({"success":true,"data":{"key":"c2VjcmV0"}})";
  ASSERT_TRUE(pipes.server.Write(crypto::AsBytes(reply)).ok());
  pipes.sockets.server.EndWrites();
  StringIpc raw(pipes.sockets.client, kDelimiter);
  Result<std::optional<Message>> frame = raw.Read();
  ASSERT_TRUE(frame.ok() && frame->has_value());
  EXPECT_EQ((*frame)->size(), 12 + reply.size() + 16);
  Result<Message> opened = Cipher(7)->Read(**frame);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(Text(*opened), reply);
}

struct Refusal {
  const char* name;
  std::string message;  // what reaches the server, framed, after its cipher is set
  const char* failure;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ChannelPipeRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ChannelPipeRefusalTest, EndsTheReadingSide) {
  Pipes pipes;
  pipes.server.SetCipher(Cipher(7));
  pipes.sockets.client.Send(GetParam().message + kDelim);
  Result<std::optional<Message>> message = pipes.server.Read();
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().Message(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelPipeRefusalTest,
    ::testing::Values(
        Refusal{"PlainRequest", kRequest, "failed to decrypt (message authentication failed)"},
        Refusal{"ElevenBytes", "01234567890", "failed to decrypt (data shorter than the nonce)"},
        Refusal{"EmptyMessage", "", "failed to decrypt (data shorter than the nonce)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(ChannelPipeTest, AFrameUnderAnotherKeyIsRefused) {
  Pipes pipes;
  pipes.SetCiphers(7, 8);
  ASSERT_TRUE(pipes.client.Write(crypto::AsBytes(kRequest)).ok());
  Result<std::optional<Message>> message = pipes.server.Read();
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().Message(), "failed to decrypt (message authentication failed)");
}

TEST(ChannelPipeTest, ASecondCipherReplacesTheFirst) {
  Pipes pipes;
  pipes.SetCiphers(7, 7);
  ASSERT_TRUE(pipes.client.Write(crypto::AsBytes("under the first key")).ok());
  EXPECT_EQ(ReadText(pipes.server), "under the first key");

  pipes.SetCiphers(9, 9);
  ASSERT_TRUE(pipes.client.Write(crypto::AsBytes("under the second key")).ok());
  EXPECT_EQ(ReadText(pipes.server), "under the second key");

  pipes.client.SetCipher(Cipher(7));
  ASSERT_TRUE(pipes.client.Write(crypto::AsBytes(kRequest)).ok());
  EXPECT_FALSE(pipes.server.Read().ok());
}

TEST(ChannelPipeTest, TheFramingsEndAndFailuresPassUnchanged) {
  {
    Pipes pipes;
    pipes.server.SetCipher(Cipher(7));
    pipes.sockets.client.EndWrites();
    Result<std::optional<Message>> message = pipes.server.Read();
    ASSERT_TRUE(message.ok()) << message.error().Message();
    EXPECT_FALSE(message->has_value());
  }
  {
    Pipes pipes;
    pipes.server.SetCipher(Cipher(7));
    pipes.sockets.client.Send(std::string(kMaxFrameSize, 'z'));
    Result<std::optional<Message>> message = pipes.server.Read();
    EXPECT_TRUE(message.error().Is(ErrMessageTooLong())) << message.error().Message();
  }
}

}  // namespace
}  // namespace corvqxia::ipc
