#include "tests/service/fake_cloud.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "lib/crypto/base64.h"
#include "lib/crypto/encryption.h"
#include "lib/crypto/key2_manager.h"
#include "lib/db/random_db.h"
#include "lib/platform/emulated/machine_init.h"
#include "lib/protocol/message.h"
#include "lib/system/manager.h"
#include "lib/updater/provision.h"
#include "tests/fixtures/test_keys.h"

namespace corvqxia::service::testing {
namespace {

void Require(const Error& error, const char* what) {
  if (error) throw std::runtime_error(std::string(what) + ": " + error.Message());
}

std::vector<std::uint8_t> Filled(std::size_t size, std::uint8_t value) {
  return std::vector<std::uint8_t>(size, value);
}

}  // namespace

FakeCloud::FakeCloud(const corvqxia::testing::TempMachineRoot& machine) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  setenv("SSL_CERT_FILE", pki_.ca_file().c_str(), 1);
  Require(platform::emulated::InitMachine(), "InitMachine");

  // A ready key2 in the key file, so that the cloud can seal the master key with it.
  const std::vector<std::uint8_t> key2 = Filled(32, 0x5c);
  machine.WriteDataFile("k2", R"({"version":2,"b":")" + crypto::Base64Encode(key2) + "\"}");
  Result<std::unique_ptr<crypto::Key2Manager>> manager =
      crypto::NewKey2Manager(std::make_shared<system::Manager>());
  Require(manager.error(), "NewKey2Manager");
  crypto::SetProcessKey2Manager(std::move(*manager));
  Require(crypto::Init(), "key2 Init");
  Require(crypto::SetPrivateKey(fixtures::SharedTestRsaKey().private_key), "SetPrivateKey");

  // The installation's folder of verifier.db.
  std::filesystem::create_directories(machine.DataPath("data"));
  const std::vector<std::uint8_t> master = Filled(32, 0x3a);
  Require(updater::ProvisionRandomDb(master), "ProvisionRandomDb");
  Require(db::RandomDb().Init(), "RandomDb Init");
  Result<std::vector<std::uint8_t>> sealed = crypto::Encrypt(master, key2);
  Require(sealed.error(), "Encrypt");
  metaKey_ = crypto::Base64Encode(*sealed);

  machine.WriteDataFile("tenant", "t1");
  machine.WriteDataFile("domain", Domain());
  server_.SetUpgradePolicy(fixtures::AcceptSignedBy(fixtures::SharedTestRsaKey().public_key_pem));
  server_.SetMessageHandler([this](std::uint64_t session, const websocket::WsMessage& message) {
    protocol::Message envelope;
    if (protocol::DecodeJson(message.data, envelope).ok()) answer(session, envelope.Channel);
  });
}

std::string FakeCloud::Domain() const { return "localhost:" + std::to_string(server_.port()); }

void FakeCloud::AnswerDeviceStatus(std::string status) {
  std::lock_guard lock(mutex_);
  deviceStatus_ = std::move(status);
}

void FakeCloud::Push(const std::string& channel, const std::string& data) {
  Result<std::string> text =
      protocol::EncodeJson(protocol::Message{channel, protocol::RawJson{data}});
  Require(text.error(), "EncodeJson");
  server_.Push({websocket::MessageType::kText, *text});
}

void FakeCloud::answer(std::uint64_t session, const std::string& channel) {
  std::string data;
  if (channel == protocol::channel::kDeviceMetaKey) {
    data = R"({"key":")" + metaKey_ + "\"}";
  } else if (channel == protocol::channel::kDeviceStatus) {
    std::lock_guard lock(mutex_);
    if (deviceStatus_.empty()) return;
    data = R"({"status":")" + deviceStatus_ + "\"}";
  } else {
    return;
  }
  Result<std::string> text =
      protocol::EncodeJson(protocol::Message{channel, protocol::RawJson{data}});
  if (text.ok()) server_.PushTo(session, {websocket::MessageType::kText, *text});
}

std::vector<std::string> FakeCloud::Channels() const {
  std::vector<std::string> channels;
  for (const fixtures::ReceivedMessage& received : server_.Received()) {
    protocol::Message envelope;
    if (protocol::DecodeJson(received.message.data, envelope).ok()) {
      channels.push_back(envelope.Channel);
    }
  }
  return channels;
}

std::size_t FakeCloud::Count(const std::string& channel) const {
  std::size_t count = 0;
  for (const std::string& received : Channels()) count += received == channel ? 1 : 0;
  return count;
}

bool FakeCloud::WaitForCount(const std::string& channel, std::size_t count, Duration limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Count(channel) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace corvqxia::service::testing
