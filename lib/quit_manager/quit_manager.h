#pragma once

// Giving the computer back to its local administrators when the agent stops managing it. While
// the device is approved the enabled state of the built-in accounts is noted once in the tracking
// file; when management ends and no administrator account is enabled, every administrator is
// enabled again and the noted accounts are restored to their noted state.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/protocol/codec.h"
#include "lib/utils/error.h"

namespace corvqxia::quit_manager {

// The tracking file in the data folder.
inline constexpr char kTrackingFile[] = "quit_manager";

// The noted state of one account.
struct UserContext {
  bool Enabled = false;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("enabled", &UserContext::Enabled));
  }
  friend bool operator==(const UserContext&, const UserContext&) = default;
};

using UserMapTable = std::map<std::string, UserContext, std::less<>>;

}  // namespace corvqxia::quit_manager

namespace corvqxia::protocol {

// The tracking file's table, as a JSON object keyed by account name; null empties it.
template <>
struct JsonCodec<quit_manager::UserMapTable> {
  static void Encode(JsonWriter& writer, const quit_manager::UserMapTable& value) {
    writer.Put('{');
    bool first = true;
    for (const auto& [name, context] : value) {
      if (!first) writer.Put(',');
      first = false;
      writer.String(name);
      writer.Put(':');
      JsonCodec<quit_manager::UserContext>::Encode(writer, context);
      if (!writer.ok()) return;
    }
    writer.Put('}');
  }

  static bool Decode(JsonReader& reader, quit_manager::UserMapTable& value) {
    switch (reader.Peek()) {
      case JsonKind::kObject:
        break;
      case JsonKind::kNull:
        value.clear();
        return reader.ReadNull();
      default:
        return reader.TypeMismatch("object");
    }
    value.clear();
    return reader.ReadObject([&](std::string_view name) {
      return JsonCodec<quit_manager::UserContext>::Decode(reader, value[std::string(name)]);
    });
  }
};

}  // namespace corvqxia::protocol

namespace corvqxia::quit_manager {

// The content of the tracking file: account name to noted state.
struct QuitManager {
  UserMapTable UserMap;

  static constexpr auto JsonFields() {
    return protocol::Fields(protocol::Field("user_map", &QuitManager::UserMap));
  }
  friend bool operator==(const QuitManager&, const QuitManager&) = default;
};

// The codec, found by argument-dependent lookup for the tracking file's records.
using protocol::DecodeJson;
using protocol::EncodeJson;

// Notes the enabled state of the tracked accounts in the tracking file, unless the file already
// exists. An account that is missing or cannot be read is left out. Fails when the file cannot be
// checked, encoded or written.
Error Track();

// Under SyncCritical: when no administrator account other than the service account is enabled,
// enables every administrator account, then restores the tracked accounts to their noted state.
// Every failure is logged, none reported.
void DoQuit();

}  // namespace corvqxia::quit_manager
