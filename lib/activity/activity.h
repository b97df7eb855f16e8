#pragma once

// The activity log: what the agent did to the computer and its accounts, and what the sign-in
// client reports. Events are stored as data in the activity cache (activity.db) and rendered into
// sentences only when the uploader sends them to the identity cloud on the "log" channel.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/channel_manager/conversation_port.h"
#include "lib/db/activity_db.h"
#include "lib/protocol/device.h"
#include "lib/utils/clock.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"
#include "lib/utils/signal.h"

namespace corvqxia::activity {

// Reads the computer's host name once; every event the agent raises itself names it. Left empty
// when it cannot be read.
void InitHostName();

// Recorders: each stores one event of level 0 by actor "system", timed now. They never fail
// towards the caller; a storage failure is logged.
void AddUserEnabled(const std::string& name);
void AddUserDisabled(const std::string& name);
void AddUserRenamed(const std::string& oldName, const std::string& newName);
// `oldPrivilege` and `newPrivilege` are privilege values; the event carries their labels.
void AddUserPrivilegeChanged(const std::string& name, const std::string& oldPrivilege,
                             const std::string& newPrivilege);
void AddUserSignedOut(const std::string& name);
void AddAgentApproved();
void AddAgentUpgraded(const std::string& version);

// Stores one event in the activity cache at once, in its own transaction, so that it outlives a
// crash of the agent that follows, and wakes the uploader. `id` is ignored: the database assigns
// it. A storage failure is logged and the event is lost.
void AddToCache(std::uint64_t id, int level, Clock::TimePoint time, const std::string& actor,
                const std::string& event, const std::vector<std::string>& displayArgs);

// The message an event is sent as; nothing when its name has no template or its arguments do not
// fill the template.
std::optional<protocol::ActivityMessage> ToMessage(const db::ActivityCtx& event);

// Sends `events` as one message on the "log" channel and, once it is written to the connection,
// deletes them all from the cache, the ones that did not convert included. A message not written,
// or whose write was still pending when `stop` was cancelled, keeps them.
void uploadActivity(channel_manager::IConversationPort& conversation,
                    const std::vector<db::ActivityCtx>& events, const Context& stop);

inline constexpr Duration kUploadPause = std::chrono::seconds(60);

// The uploader of one connection: while the conversation is online and the cache has events,
// sends them in batches of 100, oldest first, pausing `pause` after each batch. Returns when
// `stop` is cancelled.
void RunUploader(const Context& stop, channel_manager::IConversationPort& conversation,
                 Duration pause = kUploadPause);

// Records an "agent_upgraded" event, once, when `agentVersion` differs from the version stored in
// the "agent_version" setting, and stores the new version.
void UpdateIfAgentUpgraded(const std::string& agentVersion);

}  // namespace corvqxia::activity
