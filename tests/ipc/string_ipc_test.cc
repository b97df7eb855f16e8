// The framing over a Unix socket pair: messages cut at the delimiter however the bytes arrive, the
// size limit, the end of the stream and the failures of the connection.

#include "lib/ipc/string_ipc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ipc/socket_pair.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::ipc {
namespace {

using testing::SocketPair;
using testing::Text;

const std::string kDelim(kDelimiter);
const std::string kLargest(kMaxFrameSize - kDelimiter.size(), 'x');  // 65523 bytes
const std::string kTooLarge(kLargest.size() + 1, 'y');

enum class End { kEndOfStream, kTooLong };

struct Case {
  const char* name;
  std::vector<std::string> writes;  // the client's writes, in order, before it ends its stream
  std::size_t read_limit;           // the most bytes one read of the server returns
  std::vector<std::string> messages;
  End end;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StringIpcReadTest : public ::testing::TestWithParam<Case> {};

TEST_P(StringIpcReadTest, CutsTheStreamAtTheDelimiter) {
  const Case& c = GetParam();
  SocketPair pair;
  pair.server.LimitReads(c.read_limit);
  std::thread client([&] {
    // The server stops reading at a message that is too long; the rest may then fail to send.
    for (const std::string& bytes : c.writes) {
      if (!pair.client.Write(crypto::AsBytes(bytes)).ok()) return;
    }
    pair.client.EndWrites();
  });
  StringIpc ipc(pair.server, kDelimiter);

  std::vector<std::string> messages;
  Error failure;
  for (;;) {
    Result<std::optional<Message>> message = ipc.Read();
    if (!message.ok()) {
      failure = message.error();
      break;
    }
    if (!message->has_value()) break;
    messages.push_back(Text(**message));
  }
  pair.server.Close();
  client.join();

  ASSERT_EQ(messages.size(), c.messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].size(), c.messages[i].size()) << "message " << i;
    EXPECT_TRUE(messages[i] == c.messages[i]) << "message " << i << ": " << messages[i];
  }
  if (c.end == End::kTooLong) {
    EXPECT_TRUE(failure.Is(ErrMessageTooLong())) << failure.Message();
  } else {
    EXPECT_TRUE(failure.ok()) << failure.Message();
  }
}

constexpr std::size_t kWhole = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Streams, StringIpcReadTest,
    ::testing::Values(
        Case{"TwoMessagesInOneWrite",
             {"first" + kDelim + "second" + kDelim},
             kWhole,
             {"first", "second"},
             End::kEndOfStream},
        Case{"EveryByteReadAlone",
             {"first" + kDelim + "second" + kDelim},
             1,
             {"first", "second"},
             End::kEndOfStream},
        Case{"MessageAndDelimiterSplitOverWrites",
             {R"({"action":)", R"("auth"}^^2552)", "*1814^^"},
             5,
             {R"({"action":"auth"})"},
             End::kEndOfStream},
        Case{"TwoDelimitersInARowGiveAnEmptyMessage",
             {kDelim + kDelim},
             kWhole,
             {"", ""},
             End::kEndOfStream},
        Case{"LastMessageWithoutDelimiter",
             {"first" + kDelim + "last"},
             kWhole,
             {"first", "last"},
             End::kEndOfStream},
        Case{"PeerClosesInsideTheDelimiter",
             {"abc^^2552"},
             kWhole,
             {"abc^^2552"},
             End::kEndOfStream},
        Case{"NothingSent", {}, kWhole, {}, End::kEndOfStream},
        Case{"LargestMessage",
             {kLargest + kDelim + "next" + kDelim},
             kWhole,
             {kLargest, "next"},
             End::kEndOfStream},
        Case{"LargestMessageAfterAnother",
             {"a" + kDelim + kLargest + kDelim},
             1000,
             {"a", kLargest},
             End::kEndOfStream},
        Case{"LargestMessageWithoutDelimiter", {kLargest}, kWhole, {kLargest}, End::kEndOfStream},
        Case{"OneByteTooMany", {kTooLarge + kDelim}, kWhole, {}, End::kTooLong},
        Case{"OneByteTooManyAfterAnother",
             {"a" + kDelim + kTooLarge + kDelim},
             4096,
             {"a"},
             End::kTooLong}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(StringIpcTest, TheEndOfTheStreamIsReportedAgain) {
  SocketPair pair;
  pair.client.EndWrites();
  StringIpc ipc(pair.server, kDelimiter);
  for (int i = 0; i < 2; ++i) {
    Result<std::optional<Message>> message = ipc.Read();
    ASSERT_TRUE(message.ok()) << message.error().Message();
    EXPECT_FALSE(message->has_value());
  }
}

TEST(StringIpcTest, ABrokenConnectionIsReported) {
  SocketPair pair;
  // A peer that closes with bytes left unread resets the connection.
  pair.server.Send("unread");
  pair.client.Close();
  StringIpc ipc(pair.server, kDelimiter);
  Result<std::optional<Message>> message = ipc.Read();
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().SystemCode(), ECONNRESET) << message.error().Message();
}

TEST(StringIpcTest, WriteSendsTheMessageAndTheDelimiter) {
  SocketPair pair;
  StringIpc ipc(pair.server, kDelimiter);
  ASSERT_TRUE(ipc.Write(crypto::AsBytes(R"({"success":true})")).ok());
  ASSERT_TRUE(ipc.Write({}).ok());
  pair.server.EndWrites();

  std::string received;
  std::vector<std::uint8_t> buffer(256);
  for (;;) {
    Result<std::size_t> count = pair.client.Read(buffer);
    ASSERT_TRUE(count.ok()) << count.error().Message();
    if (*count == 0) break;
    received.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  EXPECT_EQ(received, R"({"success":true})" + kDelim + kDelim);
}

TEST(StringIpcTest, AWriteFailureIsLoggedAndReturned) {
  corvqxia::testing::TempMachineRoot root;
  corvqxia::testing::LogCapture capture(root);
  SocketPair pair;
  pair.client.Close();
  StringIpc ipc(pair.server, kDelimiter);
  const Error error = ipc.Write(crypto::AsBytes("reply"));
  ASSERT_EQ(error.SystemCode(), EPIPE) << error.Message();
  EXPECT_TRUE(capture.Logged("error", "write message failed (" + error.Message() + ")"))
      << capture.Log();
}

}  // namespace
}  // namespace corvqxia::ipc
