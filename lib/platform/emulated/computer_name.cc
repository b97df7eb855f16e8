#include "lib/platform/emulated/computer_name.h"

#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "lib/platform/emulated/json_fields.h"
#include "lib/platform/emulated/state_store.h"
#include "lib/platform/linux/host_name.h"

namespace corvqxia::platform {
namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The name under `key` in the computer state; empty when the state holds none.
Result<std::optional<std::string>> StoredName(const char* key) {
  Result<boost::json::value> state = emulated::ReadState(emulated::kComputerStateFile);
  if (!state.ok()) return state.error();
  Result<boost::json::object> names =
      emulated::DocumentObject(*state, emulated::kComputerStateFile);
  if (!names.ok()) return names.error();
  if (!names->contains(key)) return std::optional<std::string>();
  Result<std::string> name = emulated::TextField(*names, key, emulated::kComputerStateFile);
  if (!name.ok()) return name.error();
  return std::optional<std::string>(std::move(*name));
}

}  // namespace

namespace emulated {

ComputerNames SeedComputerNames(std::string_view host_name) {
  const std::string_view label = host_name.substr(0, host_name.find('.'));
  std::string netbios_name;
  std::size_t characters = 0;
  for (const char c : label) {
    if (!IsUtf8Continuation(c) && ++characters > kMaxNetBiosNameLength) break;
    netbios_name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return ComputerNames{std::move(netbios_name), std::string(label)};
}

Error SetComputerNames(const ComputerNames& names) {
  return UpdateState(kComputerStateFile, [&](boost::json::value& document) {
    document = boost::json::object{{kNetBiosNameKey, names.netbios_name},
                                   {kDnsHostnameKey, names.dns_hostname}};
    return Error();
  });
}

Result<std::string> ComputerName(bool netbios) {
  Result<std::optional<std::string>> stored =
      StoredName(netbios ? kNetBiosNameKey : kDnsHostnameKey);
  if (!stored.ok()) return stored.error();
  if (stored->has_value()) return std::move(**stored);

  Result<std::string> host_name = HostName();
  if (!host_name.ok()) return host_name.error();
  ComputerNames seeded = SeedComputerNames(*host_name);
  return netbios ? std::move(seeded.netbios_name) : std::move(seeded.dns_hostname);
}

}  // namespace emulated
}  // namespace corvqxia::platform
