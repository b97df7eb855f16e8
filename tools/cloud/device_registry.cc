#include "tools/cloud/device_registry.h"

#include "lib/platform/file.h"
#include "tools/cloud/state_file.h"
#include "tools/wss_server/rsa_public_key.h"

namespace corvqxia::tools::cloud {
namespace {

// devices.json holds the registrations, which include each device's encrypted master key.
constexpr int kDevicesFileMode = 0600;

}  // namespace

const Error& ErrUnknownDevice() {
  static const Error error = Error::New("unknown device");
  return error;
}

Result<std::unique_ptr<DeviceRegistry>> DeviceRegistry::Open(const std::string& state_dir) {
  std::unique_ptr<DeviceRegistry> registry(
      new DeviceRegistry(platform::JoinPath(state_dir, kDevicesFile)));
  ASSIGN_OR_RETURN(std::vector<DeviceRecord> records, ReadStateFile<DeviceRecord>(registry->file_));
  MutexLock hold(registry->mutex_);
  for (DeviceRecord& record : records) {
    const std::string id = record.DeviceUUID;
    registry->devices_[id].record = std::move(record);
  }
  return registry;
}

Result<DeviceRecord> DeviceRegistry::Register(const EnrolmentRecord& enrolment) {
  if (enrolment.Tenant.empty()) return Error::New("the enrolment record has no tenant");
  if (enrolment.DeviceUUID.empty()) return Error::New("the enrolment record has no device_uuid");
  if (Result<wss::RsaPublicKey> key = wss::RsaPublicKey::FromPem(enrolment.PublicKey); !key.ok()) {
    return Error::Prefix("public_key", key.error());
  }
  DeviceRecord record;
  static_cast<EnrolmentRecord&>(record) = enrolment;
  MutexLock hold(mutex_);
  devices_[enrolment.DeviceUUID].record = record;
  RETURN_IF_ERROR(save());
  return record;
}

Result<DeviceRecord> DeviceRegistry::Find(std::string_view device_uuid) const {
  MutexLock hold(mutex_);
  const auto found = devices_.find(device_uuid);
  if (found == devices_.end()) return ErrUnknownDevice();
  return found->second.record;
}

std::vector<DeviceRecord> DeviceRegistry::List() const {
  MutexLock hold(mutex_);
  std::vector<DeviceRecord> records;
  for (const auto& [id, entry] : devices_) records.push_back(entry.record);
  return records;
}

Result<std::string> DeviceRegistry::SetStatus(std::string_view device_uuid,
                                              const std::string& status) {
  MutexLock hold(mutex_);
  const auto found = devices_.find(device_uuid);
  if (found == devices_.end()) return ErrUnknownDevice();
  std::string previous = std::exchange(found->second.record.Status, status);
  RETURN_IF_ERROR(save());
  return previous;
}

Error DeviceRegistry::Reject(std::string_view device_uuid) {
  MutexLock hold(mutex_);
  const auto found = devices_.find(device_uuid);
  if (found == devices_.end()) return ErrUnknownDevice();
  found->second.record.Rejected = true;
  return save();
}

Error DeviceRegistry::AddMessage(std::string_view device_uuid, ReceivedMessage message) {
  MutexLock hold(mutex_);
  const auto found = devices_.find(device_uuid);
  if (found == devices_.end()) return ErrUnknownDevice();
  std::deque<ReceivedMessage>& messages = found->second.messages;
  if (messages.size() == kMaxMessagesPerDevice) messages.pop_front();
  messages.push_back(std::move(message));
  return {};
}

Result<std::vector<ReceivedMessage>> DeviceRegistry::Messages(std::string_view device_uuid,
                                                              std::string_view channel) const {
  MutexLock hold(mutex_);
  const auto found = devices_.find(device_uuid);
  if (found == devices_.end()) return ErrUnknownDevice();
  std::vector<ReceivedMessage> messages;
  for (const ReceivedMessage& message : found->second.messages) {
    if (channel.empty() || message.Channel == channel) messages.push_back(message);
  }
  return messages;
}

Error DeviceRegistry::save() const {
  std::vector<DeviceRecord> records;
  for (const auto& [id, entry] : devices_) records.push_back(entry.record);
  Result<std::string> text = EncodeJson(records);
  if (!text.ok()) return text.error();
  return platform::WriteFileAtomically(file_, *text, kDevicesFileMode);
}

}  // namespace corvqxia::tools::cloud
