#include "lib/system/wmi_query.h"

#include <fmt/format.h>

#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "lib/runtime/thread_entry.h"

namespace corvqxia::system {
namespace {

using Rows = std::vector<platform::WmiObject>;

Error TypeMismatch(std::string_view property, std::string_view expected) {
  return Error::New(fmt::format("wmi: property {} is not {}", property, expected));
}

Error TextProperty(const platform::WmiObject& row, std::string_view name, std::string& field) {
  const platform::WmiValue* value = row.Find(name);
  if (value == nullptr || std::holds_alternative<std::monostate>(*value)) return {};
  const auto* text = std::get_if<std::string>(value);
  if (text == nullptr) return TypeMismatch(name, "a text");
  field = *text;
  return {};
}

Error Uint32Property(const platform::WmiObject& row, std::string_view name, std::uint32_t& field) {
  const platform::WmiValue* value = row.Find(name);
  if (value == nullptr || std::holds_alternative<std::monostate>(*value)) return {};
  const auto* number = std::get_if<std::int64_t>(value);
  if (number == nullptr || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
    return TypeMismatch(name, "an unsigned 32-bit number");
  }
  field = static_cast<std::uint32_t>(*number);
  return {};
}

}  // namespace

const Error& WmiQueryTimeout() {
  static const Error error = Error::New("wmi query timeout");
  return error;
}

Result<Rows> queryWithLimit(const WmiQueryFunction& query, const std::string& wmi_namespace,
                            const std::string& wql, Duration limit) {
  // The worker owns its copies and the promise, so it may outlive this call.
  auto promise = std::make_shared<std::promise<Result<Rows>>>();
  std::future<Result<Rows>> answer = promise->get_future();
  try {
    runtime::StartThread(
        "wmi query",
        [query, wmi_namespace, wql, promise] { promise->set_value(query(wmi_namespace, wql)); },
        [promise](const Error& error) { promise->set_value(error); })
        .detach();
  } catch (const std::system_error& error) {
    return Error::System(error.code().value(), std::string("start wmi worker: ") + error.what());
  }
  if (limit >= Duration::zero() &&
      answer.wait_until(SteadyDeadline(limit)) != std::future_status::ready) {
    return WmiQueryTimeout();
  }
  return answer.get();
}

std::string operatingSystemQuery() {
  return "SELECT Caption, LastBootUpTime, Version, SystemDrive FROM Win32_OperatingSystem";
}

std::string encryptableVolumeQuery(const std::string& drive) {
  return fmt::format(
      "SELECT ProtectionStatus FROM Win32_EncryptableVolume WHERE DriveLetter = '{}'", drive);
}

Result<Win32_OperatingSystem> decodeOperatingSystem(const platform::WmiObject& row) {
  Win32_OperatingSystem record;
  RETURN_IF_ERROR(TextProperty(row, "Caption", record.Caption));
  RETURN_IF_ERROR(TextProperty(row, "LastBootUpTime", record.LastBootUpTime));
  RETURN_IF_ERROR(TextProperty(row, "Version", record.Version));
  RETURN_IF_ERROR(TextProperty(row, "SystemDrive", record.SystemDrive));
  return record;
}

Result<Win32_EncryptableVolume> decodeEncryptableVolume(const platform::WmiObject& row) {
  Win32_EncryptableVolume record;
  RETURN_IF_ERROR(Uint32Property(row, "ProtectionStatus", record.ProtectionStatus));
  return record;
}

}  // namespace corvqxia::system
