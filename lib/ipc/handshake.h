#pragma once

// SrpHandshake: the sign-in client proves that it knows a directory user's password and both
// sides derive the 32-byte key K that then encrypts the connection. Four request and reply pairs
// (handshake_records.h) drive the SRP-6a server over the 2048-bit group with the user's verifier
// and salt, which come from the identity cloud through a login request or, when the cloud does
// not answer in time and the verifier store is ready, from random.db and verifier.db under
// DBCritical. The client proves first; the agent reveals its own proof only to a client whose
// proof it accepted.

#include <functional>
#include <memory>
#include <string_view>

#include "lib/crypto/secret_bytes.h"
#include "lib/db/random_db.h"
#include "lib/db/verifier_db.h"
#include "lib/ipc/channel.h"
#include "lib/login_manager/login_manager.h"
#include "lib/runtime/flag_watcher.h"
#include "lib/runtime/system_lock.h"
#include "lib/srp/srp.h"
#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::ipc {

// What a handshake works with: the process's own (ProcessHandshakeEnv), stand-ins in tests.
// Everything must outlive the handshakes that use it.
struct HandshakeEnv {
  login_manager::ILoginManager& logins;
  // How long the cloud may take to answer a login request.
  std::function<Duration()> loginTimeout;
  // The local fallback: the verifier-ready flag, the stores and the lock that guards them.
  runtime::FlagWatcher& flags;
  // The verifier store current now (a clean-up replaces it).
  std::function<std::shared_ptr<db::verifierDb>()> verifierDb;
  db::randomDb& randomDb;
  runtime::ISystemLock& dbCritical;
  Duration lockLimit;
  // The source of the server's ephemeral secret.
  srp::RandomSource random = srp::SystemRandom;
};

// The process's login manager, the "login_timeout" setting (seconds, default 5), flags, stores and
// DBCritical with its 5-second limit.
HandshakeEnv ProcessHandshakeEnv();

// Runs the handshake on `channel`, whose first request (the action "auth") carried `data`: reads
// each later request from `channel` and writes exactly one reply per step, whatever its outcome.
// Returns K, or the failure that ended the handshake after it was answered. The channel's mode is
// left as it was.
Result<crypto::SecretBytes> SrpHandshake(const HandshakeEnv& env, std::string_view data,
                                         IChannel& channel);

}  // namespace corvqxia::ipc
