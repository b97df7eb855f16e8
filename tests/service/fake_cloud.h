#pragma once

// An identity cloud for the connection supervisor's tests: a TLS WebSocket server on loopback
// that accepts this device's signed connection and answers the questions of the initial exchange
// as told, on an emulated machine whose data folder names it and holds the device's key.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/utils/duration.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/websocket_server.h"
#include "tests/support/temp_machine_root.h"

namespace corvqxia::service::testing {

class FakeCloud {
 public:
  // Sets up `machine` (emulated Windows, key2, the device's private key, tenant and domain, a
  // random.db under the master key) and trusts the server's authority. One per test process.
  explicit FakeCloud(const corvqxia::testing::TempMachineRoot& machine);

  fixtures::TlsWebsocketServer& server() { return server_; }
  const fixtures::TlsWebsocketServer& server() const { return server_; }
  // The domain setting: "localhost:<port>".
  std::string Domain() const;

  // What "deviceStatus" is answered with; empty (the default) leaves it unanswered.
  void AnswerDeviceStatus(std::string status);

  // Pushes `data` (JSON) on `channel` to every open session.
  void Push(const std::string& channel, const std::string& data);

  // The channels of the messages received so far, in order.
  std::vector<std::string> Channels() const;
  std::size_t Count(const std::string& channel) const;
  // Waits until `channel` has been received `count` times; false when `limit` passes first.
  bool WaitForCount(const std::string& channel, std::size_t count, Duration limit) const;

 private:
  void answer(std::uint64_t session, const std::string& channel);

  std::string metaKey_;  // the master key as the cloud sends it
  mutable std::mutex mutex_;
  std::string deviceStatus_;

  // Last, so that the server's thread, which answers through the fields above, ends first.
  fixtures::TestPki pki_;
  fixtures::TlsWebsocketServer server_{pki_};
};

}  // namespace corvqxia::service::testing
