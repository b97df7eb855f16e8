#include "tools/machine/facts.h"

#include <boost/json/serialize.hpp>
#include <initializer_list>
#include <string_view>

namespace corvqxia::tools::machine {
namespace {

// Sets `keys` from `result` through `fill`, or to null with the error noted under `probe`.
template <typename T, typename Fill>
void Record(boost::json::object& facts, boost::json::object& errors, std::string_view probe,
            std::initializer_list<std::string_view> keys, const Result<T>& result, Fill fill) {
  if (result.ok()) {
    fill(*result);
    return;
  }
  for (const std::string_view key : keys) facts[key] = nullptr;
  errors[probe] = result.error().Message();
}

void AppendPretty(std::string& out, const boost::json::value& value, int depth) {
  const std::string indent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  if (const boost::json::object* object = value.if_object();
      object != nullptr && !object->empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& member : *object) {
      if (!first) out += ",\n";
      first = false;
      out += indent + boost::json::serialize(boost::json::value(member.key())) + ": ";
      AppendPretty(out, member.value(), depth + 1);
    }
    out += "\n" + std::string(static_cast<std::size_t>(2 * depth), ' ') + "}";
    return;
  }
  out += boost::json::serialize(value);
}

}  // namespace

boost::json::object CollectFacts(const system::Manager& manager) {
  boost::json::object facts;
  boost::json::object errors;
  facts["platform"] = manager.Platform();
  Record(facts, errors, "Hostname", {"hostname"}, manager.Hostname(),
         [&](const std::string& name) { facts["hostname"] = name; });
  Record(facts, errors, "CpuInfo", {"cpuBrand", "cpuPhysicalCores", "cpuLogicalCores"},
         manager.CpuInfo(), [&](const system::cpuInfo& cpu) {
           facts["cpuBrand"] = cpu.Name;
           facts["cpuPhysicalCores"] = cpu.PhysicalCores;
           facts["cpuLogicalCores"] = cpu.LogicalCores;
         });
  Record(facts, errors, "Memory", {"memory"}, manager.Memory(),
         [&](std::uint64_t bytes) { facts["memory"] = bytes; });
  Record(facts, errors, "HwIdInfo", {"uuid", "serialNumber"}, manager.HwIdInfo(),
         [&](const system::HardwareIdInfo& id) {
           facts["uuid"] = id.Uuid;
           facts["serialNumber"] = id.SN;
         });
  Record(facts, errors, "OsInfo", {"os", "osVersion"}, manager.OsInfo(),
         [&](const system::osInfo& os) {
           facts["os"] = os.Name;
           facts["osVersion"] = os.Version;
         });
  Record(facts, errors, "Uptime", {"uptime"}, manager.Uptime(),
         [&](std::uint64_t seconds) { facts["uptime"] = seconds; });
  Record(facts, errors, "StorageInfo", {"storageTotal", "storageUsage"}, manager.StorageInfo(),
         [&](const system::storageInfo& storage) {
           facts["storageTotal"] = storage.Total;
           facts["storageUsage"] = storage.Usage;
         });
  Record(facts, errors, "IsDiskEncrypted", {"diskEncrypted"}, manager.IsDiskEncrypted(),
         [&](bool encrypted) { facts["diskEncrypted"] = encrypted; });
  Record(facts, errors, "PrimaryIP", {"primaryIp"}, manager.PrimaryIP(),
         [&](const std::string& ip) { facts["primaryIp"] = ip; });
  Record(facts, errors, "GetSystemVolumeUuid", {"systemVolumeUuid"}, manager.GetSystemVolumeUuid(),
         [&](const std::string& guid) { facts["systemVolumeUuid"] = guid; });
  if (!errors.empty()) facts["errors"] = std::move(errors);
  return facts;
}

std::string PrettyJson(const boost::json::value& value) {
  std::string out;
  AppendPretty(out, value, 0);
  out += "\n";
  return out;
}

}  // namespace corvqxia::tools::machine
