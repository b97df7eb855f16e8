#pragma once

// Records of the device's own channels: master key, status, control, errors, upgrade, reports,
// log tail, activity events and the client information sent when connecting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/protocol/codec.h"

namespace corvqxia::protocol {

// Requests without fields, each written as {}.
struct GetDeviceMetaKey {
  static constexpr auto JsonFields() { return Fields(); }
  friend bool operator==(const GetDeviceMetaKey&, const GetDeviceMetaKey&) = default;
};

struct GetDeviceStatus {
  static constexpr auto JsonFields() { return Fields(); }
  friend bool operator==(const GetDeviceStatus&, const GetDeviceStatus&) = default;
};

// The device's master key, encrypted for this device.
struct DeviceMetaKeyMessage {
  std::string Key;

  static constexpr auto JsonFields() { return Fields(Field("key", &DeviceMetaKeyMessage::Key)); }
  friend bool operator==(const DeviceMetaKeyMessage&, const DeviceMetaKeyMessage&) = default;
};

struct DeviceStatusMessage {
  std::string Status;

  static constexpr auto JsonFields() {
    return Fields(Field("status", &DeviceStatusMessage::Status));
  }
  friend bool operator==(const DeviceStatusMessage&, const DeviceStatusMessage&) = default;
};

struct NotifyDeviceMessage {
  std::string Action;

  static constexpr auto JsonFields() {
    return Fields(Field("action", &NotifyDeviceMessage::Action));
  }
  friend bool operator==(const NotifyDeviceMessage&, const NotifyDeviceMessage&) = default;
};

struct ErrorMessage {
  std::int64_t Code = 0;
  std::string Message;
  std::int64_t Timestamp = 0;

  static constexpr auto JsonFields() {
    return Fields(Field("code", &ErrorMessage::Code), Field("message", &ErrorMessage::Message),
                  Field("timestamp", &ErrorMessage::Timestamp));
  }
  friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

struct DeviceUpgrade {
  std::string Major;
  std::string Minor;
  std::string Hotfix;
  std::string BuildNumber;
  std::string URL;
  std::string Checksum;

  static constexpr auto JsonFields() {
    return Fields(Field("major", &DeviceUpgrade::Major), Field("minor", &DeviceUpgrade::Minor),
                  Field("hotfix", &DeviceUpgrade::Hotfix),
                  Field("build_number", &DeviceUpgrade::BuildNumber),
                  Field("url", &DeviceUpgrade::URL), Field("checksum", &DeviceUpgrade::Checksum));
  }
  friend bool operator==(const DeviceUpgrade&, const DeviceUpgrade&) = default;
};

struct SystemInfo {
  std::string Platform;
  std::string Hostname;
  std::string AgentVersion;
  std::string AgentApiVersion;
  std::string CpuBrand;
  std::int32_t CpuPhysicalCores = 0;
  std::int32_t CpuLogicalCores = 0;
  std::int64_t Memory = 0;
  std::string UUID;
  std::string SerialNumber;
  std::string OS;
  std::string OSVersion;
  std::string Arch;

  static constexpr auto JsonFields() {
    return Fields(Field("platform", &SystemInfo::Platform),
                  Field("hostname", &SystemInfo::Hostname),
                  Field("agentVersion", &SystemInfo::AgentVersion),
                  Field("agentApiVersion", &SystemInfo::AgentApiVersion),
                  Field("cpuBrand", &SystemInfo::CpuBrand),
                  Field("cpuPhysicalCores", &SystemInfo::CpuPhysicalCores),
                  Field("cpuLogicalCores", &SystemInfo::CpuLogicalCores),
                  Field("memory", &SystemInfo::Memory), Field("uuid", &SystemInfo::UUID),
                  Field("serialNumber", &SystemInfo::SerialNumber), Field("os", &SystemInfo::OS),
                  Field("osVersion", &SystemInfo::OSVersion), Field("arch", &SystemInfo::Arch));
  }
  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

struct SystemStatus {
  std::int64_t Uptime = 0;
  std::int64_t StorageTotal = 0;
  std::int64_t StorageUsage = 0;
  bool DiskEncrypted = false;
  std::string PrimaryIp;

  static constexpr auto JsonFields() {
    return Fields(Field("uptime", &SystemStatus::Uptime),
                  Field("storageTotal", &SystemStatus::StorageTotal),
                  Field("storageUsage", &SystemStatus::StorageUsage),
                  Field("diskEncrypted", &SystemStatus::DiskEncrypted),
                  Field("primaryIp", &SystemStatus::PrimaryIp));
  }
  friend bool operator==(const SystemStatus&, const SystemStatus&) = default;
};

// The last lines of one log file.
struct DeviceLogMessage {
  std::string File;
  std::optional<std::vector<std::string>> Logs;

  static constexpr auto JsonFields() {
    return Fields(Field("file", &DeviceLogMessage::File), Field("logs", &DeviceLogMessage::Logs));
  }
  friend bool operator==(const DeviceLogMessage&, const DeviceLogMessage&) = default;
};

// One activity event; the "log" channel carries a JSON array of them.
struct ActivityMessage {
  std::string Level;
  std::int64_t Timestamp = 0;  // milliseconds since 1970-01-01 UTC
  std::string Actor;
  std::string Event;

  static constexpr auto JsonFields() {
    return Fields(Field("level", &ActivityMessage::Level),
                  Field("timestamp", &ActivityMessage::Timestamp),
                  Field("actor", &ActivityMessage::Actor), Field("event", &ActivityMessage::Event));
  }
  friend bool operator==(const ActivityMessage&, const ActivityMessage&) = default;
};

// The role every agent announces in WebsocketClientInfo.
inline constexpr char kClientRoleDevice[] = "device";

// Sent, Base64-encoded, in a header of the WebSocket upgrade rather than as a channel message.
struct WebsocketClientInfo {
  std::string Company;  // the tenant
  std::string Role;     // kClientRoleDevice
  std::string ID;       // the device identity

  static constexpr auto JsonFields() {
    return Fields(Field("tenant", &WebsocketClientInfo::Company),
                  Field("role", &WebsocketClientInfo::Role),
                  Field("uuid", &WebsocketClientInfo::ID));
  }
  friend bool operator==(const WebsocketClientInfo&, const WebsocketClientInfo&) = default;
};

}  // namespace corvqxia::protocol
