#pragma once

// The devices the cloud knows: their enrolment records, statuses and refusals, kept in the state
// folder's devices.json, and the messages each device sent, kept in memory. Every method may be
// called from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/protocol/codec.h"
#include "lib/utils/error.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::tools::cloud {

using protocol::DecodeJson;
using protocol::EncodeJson;

inline constexpr char kDevicesFile[] = "devices.json";
// The status of a newly registered device.
inline constexpr char kStatusStaged[] = "staged";
// Received messages kept per device; older ones are dropped first.
inline constexpr std::size_t kMaxMessagesPerDevice = 1000;

// "unknown device": no device is registered under the identity.
const Error& ErrUnknownDevice();

// What an installation hands the cloud so that it accepts the device.
struct EnrolmentRecord {
  std::string Tenant;
  std::string DeviceUUID;
  std::string PublicKey;  // PEM SubjectPublicKeyInfo of the device's RSA key
  std::string DeviceMetaKey;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("tenant", &EnrolmentRecord::Tenant),
                            protocol::Field("device_uuid", &EnrolmentRecord::DeviceUUID),
                            protocol::Field("public_key", &EnrolmentRecord::PublicKey),
                            protocol::Field("device_meta_key", &EnrolmentRecord::DeviceMetaKey));
  }
};

// A registered device as stored in devices.json.
struct DeviceRecord : EnrolmentRecord {
  std::string Status = kStatusStaged;
  bool Rejected = false;

  static constexpr auto JsonFields() {
    return std::tuple_cat(EnrolmentRecord::JsonFields(),
                          protocol::Fields(protocol::Field("status", &DeviceRecord::Status),
                                           protocol::Field("rejected", &DeviceRecord::Rejected)));
  }
};

// One message a device sent: its envelope's channel and raw data.
struct ReceivedMessage {
  std::int64_t Time = 0;  // milliseconds since 1970-01-01 UTC
  std::string Channel;
  protocol::RawJson Data;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("time", &ReceivedMessage::Time),
                            protocol::Field("channel", &ReceivedMessage::Channel),
                            protocol::Field("data", &ReceivedMessage::Data));
  }
};

class DeviceRegistry {
 public:
  // The registry of `state_dir`, loaded from its devices.json when there is one.
  static Result<std::unique_ptr<DeviceRegistry>> Open(const std::string& state_dir);

  // Checks and stores an enrolment record; a device already registered under the identity is
  // replaced (status "staged", no longer rejected, its messages kept). Refuses a record without a
  // tenant or identity, or whose key is not a PEM RSA public key.
  Result<DeviceRecord> Register(const EnrolmentRecord& enrolment);

  Result<DeviceRecord> Find(std::string_view device_uuid) const;
  std::vector<DeviceRecord> List() const;

  // Sets the device's status and gives the one it replaces.
  Result<std::string> SetStatus(std::string_view device_uuid, const std::string& status);
  // Marks the device as refused: its connections are no longer accepted.
  Error Reject(std::string_view device_uuid);

  // Keeps a message the device sent.
  Error AddMessage(std::string_view device_uuid, ReceivedMessage message);
  // The messages the device sent, oldest first; only those of `channel` unless it is empty.
  Result<std::vector<ReceivedMessage>> Messages(std::string_view device_uuid,
                                                std::string_view channel) const;

 private:
  struct Entry {
    DeviceRecord record;
    std::deque<ReceivedMessage> messages;
  };

  explicit DeviceRegistry(std::string file) : file_(std::move(file)) {}
  Error save() const REQUIRES(mutex_);

  const std::string file_;
  mutable Mutex mutex_;
  std::map<std::string, Entry, std::less<>> devices_ GUARDED_BY(mutex_);
};

}  // namespace corvqxia::tools::cloud
