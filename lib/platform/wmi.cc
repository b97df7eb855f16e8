// WMI: a small WQL reader and the classes the agent queries, answered from the facts of the
// process's machine (emulated/wmi.h, native/wmi.h), its firmware table and the host's start time.

#include "lib/platform/wmi.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>

#include "lib/platform/emulated/text.h"
#include "lib/platform/emulated/wmi.h"
#include "lib/platform/machine_kind.h"
#include "lib/platform/native/wmi.h"
#include "lib/platform/smbios_decoding.h"
#include "lib/platform/system_facts.h"
#include "lib/platform/windows_error.h"

namespace corvqxia::platform {
namespace {

using emulated::EqualsIgnoringCase;
using Row = std::vector<WmiProperty>;

constexpr std::string_view kCimv2 = "ROOT\\CIMV2";
constexpr std::string_view kVolumeEncryption = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";

// ---- WQL ----

struct Query {
  std::vector<std::string> properties;  // empty for "*"
  std::string class_name;
  std::optional<std::pair<std::string, WmiValue>> where;  // property = literal
};

class QueryReader {
 public:
  explicit QueryReader(std::string_view text) : text_(text) {}

  Result<Query> Read() {
    Query query;
    if (!Keyword("SELECT")) return Invalid();
    if (!Symbol('*')) {
      do {
        std::optional<std::string> property = Name();
        if (!property) return Invalid();
        query.properties.push_back(std::move(*property));
      } while (Symbol(','));
    }
    if (!Keyword("FROM")) return Invalid();
    std::optional<std::string> class_name = Name();
    if (!class_name) return Invalid();
    query.class_name = std::move(*class_name);
    if (Keyword("WHERE")) {
      std::optional<std::string> property = Name();
      if (!property || !Symbol('=')) return Invalid();
      std::optional<WmiValue> literal = Literal();
      if (!literal) return Invalid();
      query.where.emplace(std::move(*property), std::move(*literal));
    }
    SkipSpace();
    if (position_ != text_.size()) return Invalid();
    return query;
  }

 private:
  Error Invalid() const { return WindowsError("WQL " + std::string(text_), kWbemInvalidQuery); }

  void SkipSpace() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) {
      ++position_;
    }
  }

  static bool IsNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  }

  std::optional<std::string> Name() {
    SkipSpace();
    const std::size_t start = position_;
    while (position_ < text_.size() && IsNameCharacter(text_[position_])) ++position_;
    if (position_ == start || std::isdigit(static_cast<unsigned char>(text_[start]))) {
      position_ = start;
      return std::nullopt;
    }
    return std::string(text_.substr(start, position_ - start));
  }

  bool Keyword(std::string_view keyword) {
    const std::size_t start = position_;
    std::optional<std::string> name = Name();
    if (name && EqualsIgnoringCase(*name, keyword)) return true;
    position_ = start;
    return false;
  }

  bool Symbol(char symbol) {
    SkipSpace();
    if (position_ < text_.size() && text_[position_] == symbol) {
      ++position_;
      return true;
    }
    return false;
  }

  // A text in single or double quotes (a backslash takes the next character as it is), or a whole
  // number.
  std::optional<WmiValue> Literal() {
    SkipSpace();
    if (position_ >= text_.size()) return std::nullopt;
    const char quote = text_[position_];
    if (quote == '\'' || quote == '"') {
      std::string text;
      for (++position_; position_ < text_.size(); ++position_) {
        char c = text_[position_];
        if (c == quote) {
          ++position_;
          return WmiValue(std::move(text));
        }
        if (c == '\\' && position_ + 1 < text_.size()) c = text_[++position_];
        text.push_back(c);
      }
      return std::nullopt;
    }
    const std::size_t start = position_;
    if (text_[position_] == '-') ++position_;
    while (position_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[position_]))) {
      ++position_;
    }
    try {
      return WmiValue(std::stoll(std::string(text_.substr(start, position_ - start))));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// ---- classes ----

struct WmiClass {
  std::string_view wmi_namespace;
  std::string_view name;
  std::vector<std::string_view> properties;
  std::function<Result<std::vector<Row>>()> rows;  // every instance, properties in schema order
};

// The machine's last start in WMI's datetime form, to the second, in UTC.
Result<std::string> LastBootUpTime() {
  ASSIGN_OR_RETURN(std::uint64_t ticks, TickCount64());
  const auto boot = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                             std::chrono::milliseconds(ticks));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(boot);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:%Y%m%d%H%M%S}.000000+000", utc);
}

Result<std::vector<Row>> OperatingSystems() {
  ASSIGN_OR_RETURN(OperatingSystemFacts os,
                   OnNativeMachine() ? native::OperatingSystem() : emulated::OperatingSystem());
  ASSIGN_OR_RETURN(std::string boot, LastBootUpTime());
  return std::vector<Row>{{{"Caption", os.caption},
                           {"Version", os.version},
                           {"LastBootUpTime", boot},
                           {"SystemDrive", os.windows_directory.substr(0, 2)},
                           {"WindowsDirectory", os.windows_directory}}};
}

Result<std::vector<Row>> DiskDrives() {
  ASSIGN_OR_RETURN(std::vector<DiskDriveFacts> disks,
                   OnNativeMachine() ? native::DiskDrives() : emulated::DiskDrives());
  std::vector<Row> rows;
  for (const DiskDriveFacts& disk : disks) {
    rows.push_back({{"DeviceID", "\\\\.\\PHYSICALDRIVE" + std::to_string(disk.number)},
                    {"SerialNumber", disk.serial_number},
                    {"Model", disk.model},
                    {"Caption", disk.model},
                    {"Size", static_cast<std::int64_t>(disk.size)},
                    {"Partitions", disk.partitions}});
  }
  return rows;
}

// The computer system product, from the system-information structure of the firmware's SMBIOS
// data, as Windows fills it; no instance when the firmware has no such structure.
Result<std::vector<Row>> ComputerSystemProducts() {
  constexpr std::string_view kCaption = "Computer System Product";
  Result<std::uint32_t> size = FirmwareTable(kFirmwareProviderRsmb, 0, {});
  if (!size.ok()) {
    if (size.error().SystemCode() == kErrorNotFound) return std::vector<Row>();
    return size.error();
  }
  std::vector<std::uint8_t> table(*size);
  ASSIGN_OR_RETURN(std::uint32_t written, FirmwareTable(kFirmwareProviderRsmb, 0, table));
  table.resize(std::min<std::size_t>(written, table.size()));
  ASSIGN_OR_RETURN(smbios::rawSMBIOSData data, smbios::parseRawSMBIOSData(table));
  std::optional<smbios::SystemInformation> system = smbios::systemInformationOf(data);
  if (!system) return std::vector<Row>();
  return std::vector<Row>{{{"Caption", std::string(kCaption)},
                           {"Description", std::string(kCaption)},
                           {"IdentifyingNumber", system->SerialNumber},
                           {"Name", system->ProductName},
                           {"SKUNumber", system->SkuNumber},
                           {"Vendor", system->Manufacturer},
                           {"Version", system->Version},
                           {"UUID", system->Uuid}}};
}

Result<std::vector<Row>> EncryptableVolumes() {
  ASSIGN_OR_RETURN(
      std::vector<EncryptableVolumeFacts> volumes,
      OnNativeMachine() ? native::EncryptableVolumes() : emulated::EncryptableVolumes());
  std::vector<Row> rows;
  for (const EncryptableVolumeFacts& volume : volumes) {
    rows.push_back(
        {{"DeviceID", volume.device_id},
         {"DriveLetter", volume.drive_letter.empty() ? WmiValue() : WmiValue(volume.drive_letter)},
         {"ProtectionStatus", static_cast<std::int64_t>(volume.protection_status)}});
  }
  return rows;
}

const std::vector<WmiClass>& Classes() {
  static const auto* const classes = new std::vector<WmiClass>{
      {kCimv2,
       "Win32_OperatingSystem",
       {"Caption", "Version", "LastBootUpTime", "SystemDrive", "WindowsDirectory"},
       OperatingSystems},
      {kCimv2,
       "Win32_DiskDrive",
       {"DeviceID", "SerialNumber", "Model", "Caption", "Size", "Partitions"},
       DiskDrives},
      {kCimv2,
       "Win32_ComputerSystemProduct",
       {"Caption", "Description", "IdentifyingNumber", "Name", "SKUNumber", "Vendor", "Version",
        "UUID"},
       ComputerSystemProducts},
      {kVolumeEncryption,
       "Win32_EncryptableVolume",
       {"DeviceID", "DriveLetter", "ProtectionStatus"},
       EncryptableVolumes},
  };
  return *classes;
}

// The namespace without the local machine's "\\.\" before it.
std::string_view LocalNamespace(std::string_view wmi_namespace) {
  if (wmi_namespace.starts_with("\\\\.\\")) wmi_namespace.remove_prefix(4);
  return wmi_namespace;
}

Result<bool> NamespaceExists(std::string_view wmi_namespace) {
  if (EqualsIgnoringCase(wmi_namespace, kCimv2)) return true;
  if (!EqualsIgnoringCase(wmi_namespace, kVolumeEncryption)) return false;
  return OnNativeMachine() ? native::HasVolumeEncryption() : emulated::HasVolumeEncryption();
}

std::string TextForm(const WmiValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return {};
}

bool Matches(const WmiValue& value, const WmiValue& literal) {
  if (std::holds_alternative<std::monostate>(value)) return false;
  return EqualsIgnoringCase(TextForm(value), TextForm(literal));
}

}  // namespace

const WmiValue* WmiObject::Find(std::string_view name) const {
  for (const WmiProperty& property : properties) {
    if (EqualsIgnoringCase(property.name, name)) return &property.value;
  }
  return nullptr;
}

Result<std::vector<WmiObject>> WmiQuery(std::string_view wmi_namespace, std::string_view query) {
  const std::string_view local_namespace = LocalNamespace(wmi_namespace);
  ASSIGN_OR_RETURN(bool exists, NamespaceExists(local_namespace));
  if (!exists) {
    return WindowsError("WMI namespace " + std::string(wmi_namespace), kWbemInvalidNamespace);
  }
  ASSIGN_OR_RETURN(Query parsed, QueryReader(query).Read());

  const WmiClass* wmi_class = nullptr;
  for (const WmiClass& candidate : Classes()) {
    if (EqualsIgnoringCase(candidate.wmi_namespace, local_namespace) &&
        EqualsIgnoringCase(candidate.name, parsed.class_name)) {
      wmi_class = &candidate;
    }
  }
  if (wmi_class == nullptr) {
    return WindowsError("WMI class " + parsed.class_name, kWbemInvalidClass);
  }
  // The class's own spelling of a property name; none for a property it does not have.
  const auto schema_name = [&](std::string_view property) -> std::optional<std::string> {
    for (const std::string_view name : wmi_class->properties) {
      if (EqualsIgnoringCase(name, property)) return std::string(name);
    }
    return std::nullopt;
  };
  std::vector<std::string> selected;
  if (parsed.properties.empty()) {
    selected.assign(wmi_class->properties.begin(), wmi_class->properties.end());
  }
  for (const std::string& property : parsed.properties) {
    std::optional<std::string> name = schema_name(property);
    if (!name) return WindowsError("WQL " + std::string(query), kWbemInvalidQuery);
    selected.push_back(std::move(*name));
  }
  if (parsed.where && !schema_name(parsed.where->first)) {
    return WindowsError("WQL " + std::string(query), kWbemInvalidQuery);
  }

  ASSIGN_OR_RETURN(std::vector<Row> rows, wmi_class->rows());
  std::vector<WmiObject> objects;
  for (const Row& row : rows) {
    const WmiObject instance{row};
    if (parsed.where) {
      const WmiValue* value = instance.Find(parsed.where->first);
      if (value == nullptr || !Matches(*value, parsed.where->second)) continue;
    }
    WmiObject object;
    for (const std::string& property : selected) {
      const WmiValue* value = instance.Find(property);
      object.properties.push_back({property, value != nullptr ? *value : WmiValue()});
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace corvqxia::platform
