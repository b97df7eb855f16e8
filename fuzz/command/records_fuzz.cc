// The cloud's command records over arbitrary bytes, taken from an envelope when the input is one:
// - a command list, or the commands of a change event, compared with a fixed set of stored
//   commands: every stored command ends up deleted, to download, changed or unchanged, exactly
//   one of them and as its listing says; every listed command is downloaded at most once;
// - a downloaded command's output limit: the output kept of a run stays within it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command/bounded_output.h"
#include "lib/command/command_manager.h"
#include "lib/protocol/command.h"
#include "lib/protocol/message.h"

namespace corvqxia::command {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::vector<db::CommandCtx>& Stored() {
  // ID, ContentVersion, Timeout, RunAs, ScriptType, RunOn, Trigger, LogSizeLimit, Content.
  static const std::vector<db::CommandCtx> stored = {
      {"c-disk", "1", 30, "system", "batch", "now", "", 0, "ZGYgLWggLw=="},
      {"c-signin", "3", 60, "system", "powershell", kRunOnEventTrigger, kTriggerSignIn, 4096,
       "R2V0LURhdGU="},
      {"", "", 0, "", "", kRunOnEventTrigger, kTriggerBootUp, 0, ""},
  };
  return stored;
}

void CheckComparison(const std::vector<protocol::CommandListItem>& items) {
  const CommandComparison comparison = groupCommands(Stored(), items);
  // The last listing of an identifier is the one that counts.
  std::map<std::string, const protocol::CommandListItem*> listed;
  for (const protocol::CommandListItem& item : items) listed[item.CommandID] = &item;

  for (const db::CommandCtx& command : Stored()) {
    const auto found = listed.find(command.ID);
    const bool deleted = Contains(comparison.deleted, command.ID);
    const bool download = Contains(comparison.downloads, command.ID);
    const auto changed = std::find_if(comparison.changed.begin(), comparison.changed.end(),
                                      [&](const db::CommandCtx& c) { return c.ID == command.ID; });
    Check(deleted == (found == listed.end()));
    if (deleted) continue;
    const protocol::CommandListItem& item = *found->second;
    Check(download == (item.ContentVersion != command.ContentVersion));
    if (download) continue;
    if (changed == comparison.changed.end()) {
      Check(item.RunOn == command.RunOn && item.Trigger == command.Trigger &&
            item.Timeout == command.Timeout);
    } else {
      Check(changed->RunOn == item.RunOn && changed->Trigger == item.Trigger &&
            changed->Timeout == item.Timeout && changed->Content == command.Content);
    }
  }
  for (const std::string& id : comparison.downloads) {
    Check(listed.count(id) == 1);
    Check(std::count(comparison.downloads.begin(), comparison.downloads.end(), id) == 1);
  }
}

// The longest line that says how many bytes were left out: "\n[output truncated: N bytes left
// out]\n" with N of at most 20 digits.
constexpr std::size_t kLongestMarker = 64;

void CheckOutputLimit(const protocol::CommandDownloadMessage& message, std::string_view output) {
  const std::size_t limit = OutputLimit(message.LogSizeLimit);
  BoundedOutput kept(limit);
  // Written in pieces of growing size, as a run's output arrives.
  for (std::size_t piece = 1; !output.empty(); ++piece) {
    const std::size_t size = std::min(piece, output.size());
    kept.Append(output.substr(0, size));
    output.remove_prefix(size);
  }
  const std::string text = kept.Text();
  Check(text.size() <= limit + kLongestMarker);
}

}  // namespace
}  // namespace corvqxia::command

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace corvqxia::command;  // NOLINT(google-build-using-namespace)
  namespace protocol = corvqxia::protocol;
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::string_view data = input;
  protocol::Message message;
  if (protocol::DecodeJson(input, message).ok()) data = message.Data.bytes;

  std::vector<protocol::CommandListItem> items;
  if (protocol::DecodeJson(data, items).ok()) CheckComparison(items);
  protocol::CommandChange change;
  if (protocol::DecodeJson(data, change).ok() && change.Commands) CheckComparison(*change.Commands);
  protocol::CommandDownloadMessage download;
  if (protocol::DecodeJson(data, download).ok()) CheckOutputLimit(download, input);
  return 0;
}
