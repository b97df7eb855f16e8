#include "lib/platform/named_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "lib/platform/windows_error.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/descriptor_shortage.h"
#include "tests/support/pipe_client.h"
#include "tests/support/result_matchers.h"

namespace corvqxia::platform {
namespace {

using namespace std::chrono_literals;

constexpr char kName[] = "corvqxia-service";

// More bytes than a socket holds for a client that does not read.
const std::vector<std::uint8_t> kMoreThanASocketHolds(16 << 20, 'x');

int ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return static_cast<int>(info.st_mode & 07777);
}

std::unique_ptr<PipeListener> Listen() {
  Result<std::unique_ptr<PipeListener>> listener = ListenPipe(kName);
  EXPECT_THAT(listener, testing::IsOk());
  return listener.ok() ? std::move(*listener) : nullptr;
}

std::string ReadText(PipeConnection& connection) {
  std::uint8_t buffer[64];
  Result<std::size_t> count = connection.Read(buffer);
  EXPECT_THAT(count, testing::IsOk());
  return std::string(reinterpret_cast<const char*>(buffer), count.ok() ? *count : 0);
}

std::unique_ptr<PipeConnection> AcceptOne(PipeListener& listener) {
  Result<std::unique_ptr<PipeConnection>> connection = listener.Accept();
  EXPECT_THAT(connection, testing::IsOk());
  return connection.ok() ? std::move(*connection) : nullptr;
}

TEST(NamedPipeTest, ListensUnderTheMachineRootPrivately) {
  TempMachineRoot root;
  // A folder made earlier with wider rights is narrowed.
  ASSERT_EQ(::mkdir(root.Join("pipe").c_str(), 0755), 0);
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(PipePath(kName), root.Join("pipe/corvqxia-service"));
  EXPECT_EQ(ModeOf(root.Join("pipe")), 0700);
  EXPECT_EQ(ModeOf(PipePath(kName)), 0600);
}

TEST(NamedPipeTest, CarriesBytesBothWaysAndNamesTheClientsUser) {
  TempMachineRoot root;
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  testing::PipeClient client(PipePath(kName));
  ASSERT_TRUE(client.Connected());
  Result<std::unique_ptr<PipeConnection>> connection = listener->Accept();
  ASSERT_THAT(connection, testing::IsOk());

  client.Send("ping");
  EXPECT_EQ(ReadText(**connection), "ping");
  const std::string pong = "pong|";
  ASSERT_TRUE(
      (*connection)->Write({reinterpret_cast<const std::uint8_t*>(pong.data()), pong.size()}).ok());
  EXPECT_EQ(client.ReceiveUntil("|"), "pong");

  Result<std::uint32_t> user = (*connection)->ClientUserId();
  ASSERT_THAT(user, testing::IsOk());
  EXPECT_EQ(*user, ::geteuid());
}

TEST(NamedPipeTest, ALiveListenerKeepsTheName) {
  TempMachineRoot root;
  auto first = Listen();
  ASSERT_NE(first, nullptr);
  Result<std::unique_ptr<PipeListener>> second = ListenPipe(kName);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().SystemCode(), kErrorAccessDenied) << second.error().Message();
  // The first one still serves.
  testing::PipeClient client(PipePath(kName));
  EXPECT_TRUE(client.Connected());
}

TEST(NamedPipeTest, ASocketLeftBehindIsReplaced) {
  TempMachineRoot root;
  ASSERT_EQ(::mkdir(root.Join("pipe").c_str(), 0700), 0);
  // A socket bound and closed without removing its file, as by a process that crashed.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, PipePath(kName).c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(stale);

  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  testing::PipeClient client(PipePath(kName));
  EXPECT_TRUE(client.Connected()) << client.ConnectErrno();
}

TEST(NamedPipeTest, CloseEndsAWaitingAcceptAndReleasesTheName) {
  TempMachineRoot root;
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  ASSERT_THAT(listener->Close(), testing::IsOk());
  Result<std::unique_ptr<PipeConnection>> result = accepted.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(ErrPipeClosed())) << result.error().Message();
  EXPECT_NE(::access(PipePath(kName).c_str(), F_OK), 0);
  EXPECT_THAT(listener->Close(), testing::IsOk());
  // The name is free for the next listener.
  EXPECT_NE(Listen(), nullptr);
}

TEST(NamedPipeTest, DisconnectEndsAWaitingRead) {
  TempMachineRoot root;
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  testing::PipeClient client(PipePath(kName));
  Result<std::unique_ptr<PipeConnection>> connection = listener->Accept();
  ASSERT_THAT(connection, testing::IsOk());
  auto read = std::async(std::launch::async, [&] {
    std::uint8_t buffer[16];
    return (*connection)->Read(buffer);
  });
  (*connection)->Disconnect();
  Result<std::size_t> count = read.get();
  ASSERT_THAT(count, testing::IsOk());
  EXPECT_EQ(*count, 0u);
}

TEST(NamedPipeTest, DisconnectEndsAWaitingWriteAndLeavesUnreadBytesUnread) {
  TempMachineRoot root;
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  testing::PipeClient client(PipePath(kName));
  auto connection = AcceptOne(*listener);
  ASSERT_NE(connection, nullptr);
  client.Send("unread");
  // The client reads nothing, so the write waits for room.
  auto write =
      std::async(std::launch::async, [&] { return connection->Write(kMoreThanASocketHolds); });
  connection->Disconnect();
  const bool released = write.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(released) << "the write still waits for the client";
  if (!released) client.Close();
  EXPECT_FALSE(write.get().ok());
  EXPECT_EQ(ReadText(*connection), "");
}

TEST(NamedPipeTest, AReadOrWritePastItsTimeLimitFailsAndEndsTheConnection) {
  struct Case {
    const char* name;
    Error (*exceed)(PipeConnection& connection);
  };
  const Case cases[] = {
      {"read",
       [](PipeConnection& connection) {
         connection.SetReadTimeLimit(20ms);
         std::uint8_t buffer[16];
         Result<std::size_t> count = connection.Read(buffer);
         return count.ok() ? Error() : count.error();
       }},
      {"write",
       [](PipeConnection& connection) {
         connection.SetWriteTimeLimit(20ms);
         return connection.Write(kMoreThanASocketHolds);
       }},
  };
  TempMachineRoot root;
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  for (const Case& c : cases) {
    testing::PipeClient client(PipePath(kName));
    auto connection = AcceptOne(*listener);
    ASSERT_NE(connection, nullptr);
    // Within the limit, bytes flow as usual.
    connection->SetReadTimeLimit(10s);
    connection->SetWriteTimeLimit(10s);
    client.Send("in time|");
    EXPECT_EQ(ReadText(*connection), "in time|") << c.name;
    const std::string answer = "answer|";
    EXPECT_TRUE(
        connection->Write({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()})
            .ok());
    EXPECT_EQ(client.ReceiveUntil("|"), "answer") << c.name;

    auto exceeding = std::async(std::launch::async, [&] { return c.exceed(*connection); });
    const bool returned = exceeding.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << c.name << " still waits";
    if (!returned) client.Close();
    const Error late = exceeding.get();
    EXPECT_EQ(late.SystemCode(), ETIMEDOUT) << c.name << ": " << late.Message();
    // Ended both ways: the client sees the end, and the server reads no more.
    EXPECT_TRUE(client.Ended()) << c.name;
    EXPECT_EQ(ReadText(*connection), "") << c.name;
  }
}

TEST(NamedPipeTest, AnAcceptWithoutDescriptorsIsAShortageAndTheClientStillWaits) {
  if (!testing::kRunsWithoutDescriptors) GTEST_SKIP() << "the sanitizers need free descriptors";
  TempMachineRoot root;
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  // Made while descriptors are free; it connects once they have run out.
  testing::PipeClient client;
  {
    testing::DescriptorShortage shortage;
    ASSERT_TRUE(shortage.ok());
    ASSERT_TRUE(client.Connect(PipePath(kName))) << client.ConnectErrno();
    Result<std::unique_ptr<PipeConnection>> refused = listener->Accept();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().SystemCode(), EMFILE) << refused.error().Message();
    EXPECT_TRUE(IsResourceShortage(refused.error()));
  }
  // With descriptors free again, the same client is accepted.
  auto connection = AcceptOne(*listener);
  ASSERT_NE(connection, nullptr);
  client.Send("still here");
  EXPECT_EQ(ReadText(*connection), "still here");

  struct Case {
    Error error;
    bool shortage;
  };
  for (const Case& c :
       {Case{Error::System(ENFILE, "accept"), true}, Case{Error::System(ENOBUFS, "accept"), true},
        Case{Error::System(ENOMEM, "accept"), true}, Case{Error::System(EINVAL, "accept"), false},
        Case{ErrPipeClosed(), false}}) {
    EXPECT_EQ(IsResourceShortage(c.error), c.shortage) << c.error.Message();
  }
}

TEST(NamedPipeTest, AClientConnectsByNameAndTalksBothWays) {
  TempMachineRoot root;
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  Result<std::unique_ptr<PipeConnection>> client = ConnectPipe(kName);
  ASSERT_THAT(client, testing::IsOk());
  Result<std::unique_ptr<PipeConnection>> server = listener->Accept();
  ASSERT_THAT(server, testing::IsOk());

  const std::string ping = "ping";
  ASSERT_THAT((*client)->Write({reinterpret_cast<const std::uint8_t*>(ping.data()), 4}),
              testing::IsOk());
  EXPECT_EQ(ReadText(**server), "ping");
  const std::string pong = "pong";
  ASSERT_THAT((*server)->Write({reinterpret_cast<const std::uint8_t*>(pong.data()), 4}),
              testing::IsOk());
  EXPECT_EQ(ReadText(**client), "pong");
  // The client ends its side; the server sees the end of the stream.
  (*client).reset();
  EXPECT_EQ(ReadText(**server), "");
}

TEST(NamedPipeTest, ConnectingToAPipeNobodyServesFailsAsAMissingPipe) {
  TempMachineRoot root;
  Result<std::unique_ptr<PipeConnection>> missing = ConnectPipe(kName);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().SystemCode(), kErrorFileNotFound) << missing.error().Message();
  // A listener that has closed leaves nothing to connect to either.
  auto listener = Listen();
  ASSERT_NE(listener, nullptr);
  ASSERT_THAT(listener->Close(), testing::IsOk());
  Result<std::unique_ptr<PipeConnection>> closed = ConnectPipe(kName);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().SystemCode(), kErrorFileNotFound) << closed.error().Message();
}

TEST(NamedPipeTest, OnlyRootAndTheOwnUserAreTrusted) {
  struct Case {
    std::uint32_t client;
    std::uint32_t own;
    bool trusted;
  };
  for (const Case& c : {Case{0, 1000, true}, Case{1000, 1000, true}, Case{1001, 1000, false},
                        Case{0, 0, true}, Case{1000, 0, false}}) {
    EXPECT_EQ(IsTrustedPipeClient(c.client, c.own), c.trusted) << c.client << " vs " << c.own;
  }
}

}  // namespace
}  // namespace corvqxia::platform
