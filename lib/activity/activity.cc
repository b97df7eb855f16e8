#include "lib/activity/activity.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>
#include <string_view>
#include <utility>

#include "lib/activity/log.h"
#include "lib/protocol/message.h"
#include "lib/runtime/config_manager.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/system/manager.h"
#include "lib/user/context/user_ctx.h"
#include "lib/utils/atomic_setter.h"
#include "lib/utils/mutex.h"

namespace corvqxia::activity {
namespace {

constexpr char kActorSystem[] = "system";
constexpr int kLevelInfo = 0;
constexpr std::int64_t kUploadBatch = 100;

struct EventTemplate {
  std::string_view event;
  std::string_view text;
};

// The sentence of each event; [n] stands for the n-th display argument.
constexpr EventTemplate kTemplates[] = {
    {"user_enabled", "[0] has been taken over by DU Dozavavu successfully."},
    {"user_disabled", "[0] has been disabled on [1] successfully."},
    {"user_renamed", "[0] has been renamed to [1] on [2]."},
    {"user_privilege_changed",
     "[0]'s privilege has been changed from [1] to [2] on [3] successfully."},
    {"user_signed_out", "[0] has been forced to sign out on [1]."},
    {"agent_approved", "[0] has been taken over by DU Dozavavu successfully."},
    {"agent_upgraded", "Agent on [0] has been upgraded to [1] successfully."},
    {"agent_uninstalled",
     "[0] has been changed to Agent Removed status as the agent is detected to be uninstalled on "
     "the device."},
    {"user_login_succeeded", "[0] has signed in to [1] successfully."},
    {"user_login_failed", "[0] has failed to sign in to [1]."},
    {"user_created", "[0] has been created on [1] as a [2] successfully."},
    {"user_password_updated", "[0]'s password has been changed on [1]."},
};

const Error& errIndexOutOfRange() {
  static const Error kErr = Error::New("index out of range");
  return kErr;
}

// The host name read at start-up.
Mutex host_name_lock;
std::string host_name GUARDED_BY(host_name_lock);

std::string hostName() {
  MutexLock lock(host_name_lock);
  return host_name;
}

// Raised whenever an event is stored; lowered when the uploader finds the cache empty. It starts
// lowered, so events left from an earlier run wait for the next recorded one.
utils::AtomicSetter& wakeUp() {
  static utils::AtomicSetter setter;
  return setter;
}

std::string_view levelName(std::int64_t level) {
  switch (level) {
    case 0:
      return "info";
    case 1:
      return "warning";
    case 2:
      return "error";
    default:
      return "";
  }
}

std::string privilegeLabel(std::string privilege) {
  std::transform(privilege.begin(), privilege.end(), privilege.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (privilege == user::kPrivilegeAdministrator) return "admin";
  if (privilege == user::kPrivilegeSudo) return "admin (password required sudo)";
  return "general user";
}

// Replaces every "[n]" in `text` by args[n].
Result<std::string> replaceWithArgs(std::string_view text, const std::vector<std::string>& args) {
  static const std::regex kPlaceholder(R"(\[(\d+)\])");
  std::string out;
  auto last = text.begin();
  for (std::regex_iterator<std::string_view::const_iterator>
           it(text.begin(), text.end(), kPlaceholder),
       end;
       it != end; ++it) {
    const auto& digits = (*it)[1];
    std::size_t index = 0;
    const char* first = &*digits.first;
    if (std::from_chars(first, first + digits.length(), index).ec != std::errc() ||
        index >= args.size()) {
      return errIndexOutOfRange();
    }
    out.append(last, (*it)[0].first);
    out += args[index];
    last = (*it)[0].second;
  }
  out.append(last, text.end());
  return out;
}

// The event with its field names, as a failure to convert it is logged.
std::string describe(const db::ActivityCtx& event) {
  return fmt::format(
      "db::ActivityCtx{{ID:{}, Level:{}, LogTime:{:?}, Actor:{:?}, Event:{:?}, DisplayArgs:{}}}",
      event.ID, event.Level, db::FormatTime(event.LogTime), event.Actor, event.Event,
      event.DisplayArgs);
}

void addSystemEvent(const std::string& event, const std::vector<std::string>& displayArgs) {
  AddToCache(0, kLevelInfo, Clock::System().Now(), kActorSystem, event, displayArgs);
}

}  // namespace

void InitHostName() {
  Result<std::string> name = system::Manager().Hostname();
  MutexLock lock(host_name_lock);
  host_name = name.ok() ? std::move(*name) : std::string();
}

void AddUserEnabled(const std::string& name) { addSystemEvent("user_enabled", {name, hostName()}); }

void AddUserDisabled(const std::string& name) {
  addSystemEvent("user_disabled", {name, hostName()});
}

void AddUserRenamed(const std::string& oldName, const std::string& newName) {
  addSystemEvent("user_renamed", {oldName, newName, hostName()});
}

void AddUserPrivilegeChanged(const std::string& name, const std::string& oldPrivilege,
                             const std::string& newPrivilege) {
  addSystemEvent("user_privilege_changed",
                 {name, privilegeLabel(oldPrivilege), privilegeLabel(newPrivilege), hostName()});
}

void AddUserSignedOut(const std::string& name) {
  addSystemEvent("user_signed_out", {name, hostName()});
}

void AddAgentApproved() { addSystemEvent("agent_approved", {hostName()}); }

void AddAgentUpgraded(const std::string& version) {
  addSystemEvent("agent_upgraded", {hostName(), version});
}

void AddToCache(std::uint64_t /*id*/, int level, Clock::TimePoint time, const std::string& actor,
                const std::string& event, const std::vector<std::string>& displayArgs) {
  const db::ActivityCtx activity{
      .Level = level,
      .LogTime = std::chrono::time_point_cast<db::Time::duration>(time),
      .Actor = actor,
      .Event = event,
      .DisplayArgs = displayArgs,
  };
  if (Error err = db::ActivityDb().InsertActivityCache({&activity, 1}); !err.ok()) {
    Log().Error("InsertActivityCache: {}", err);
  }
  wakeUp().Set(true);
}

std::optional<protocol::ActivityMessage> ToMessage(const db::ActivityCtx& event) {
  const auto found = std::find_if(std::begin(kTemplates), std::end(kTemplates),
                                  [&](const EventTemplate& t) { return t.event == event.Event; });
  if (found == std::end(kTemplates)) return std::nullopt;
  Result<std::string> sentence = replaceWithArgs(found->text, event.DisplayArgs);
  if (!sentence.ok()) return std::nullopt;
  return protocol::ActivityMessage{
      .Level = std::string(levelName(event.Level)),
      .Timestamp =
          std::chrono::floor<std::chrono::milliseconds>(event.LogTime.time_since_epoch()).count(),
      .Actor = event.Actor,
      .Event = std::move(*sentence),
  };
}

void uploadActivity(channel_manager::IConversationPort& conversation,
                    const std::vector<db::ActivityCtx>& events, const Context& stop) {
  std::vector<std::int64_t> ids;
  std::vector<protocol::ActivityMessage> messages;
  ids.reserve(events.size());
  messages.reserve(events.size());
  for (const db::ActivityCtx& event : events) {
    ids.push_back(static_cast<std::int64_t>(event.ID));
    if (std::optional<protocol::ActivityMessage> message = ToMessage(event)) {
      messages.push_back(std::move(*message));
    } else {
      Log().Error("convert to activity message failed: {}", describe(event));
    }
  }
  if (Error err = conversation.BufferResponseAndAwaitWrite(protocol::channel::kLog, messages, stop);
      !err.ok()) {
    Log().Error("upload activity failed: {}", err);
    return;
  }
  if (Error err = db::ActivityDb().DeleteActivityCache(ids); !err.ok()) {
    Log().Error("DeleteActivityCache: {}", err);
  }
}

void RunUploader(const Context& stop, channel_manager::IConversationPort& conversation,
                 Duration pause) {
  Log().Info("[activity upload thread] start");
  while (!stop.Cancelled()) {
    if (!runtime::Flags().Wait(runtime::kConversationOnlineFlag, true, stop, kNoLimit)) break;
    if (!wakeUp().Wait(stop)) break;
    // Listing and lowering the signal are one step under the signal's lock, so an event stored
    // meanwhile raises it again afterwards and is not missed.
    std::vector<db::ActivityCtx> events;
    const Error listed = wakeUp().Fetch([&]() -> Result<bool> {
      if (Error err = db::ActivityDb().ListActivityCache(kUploadBatch, events); !err.ok()) {
        return err;
      }
      return !events.empty();
    });
    if (!listed.ok()) {
      Log().Error("ListActivityCache: {}", listed);
      stop.WaitFor(pause);
      continue;
    }
    if (events.empty()) continue;
    uploadActivity(conversation, events, stop);
    stop.WaitFor(pause);
  }
  Log().Info("[activity upload thread] stop");
}

void UpdateIfAgentUpgraded(const std::string& agentVersion) {
  const Result<std::string> stored = runtime::GetConfig(runtime::kAgentVersionConfig);
  if (stored.ok() && *stored == agentVersion) return;
  if (Error err = runtime::SetConfig(runtime::kAgentVersionConfig, agentVersion); !err.ok()) {
    Log().Error("utils.SetConfig {}", err);
    return;
  }
  AddAgentUpgraded(agentVersion);
}

}  // namespace corvqxia::activity
