// Runs the SRP handshake on a client's byte stream: its first message is the "auth" request's
// data, the messages after it the requests of steps 2 to 4. The cloud answers every login request
// with the record of the user "u-alice" (password kPassword, salt kSalt), and the agent's secret
// is fixed, so a recorded sign-in replays to the end. Every reply must be its step's record; all
// but the last say success, and the last says failure unless the handshake succeeded after four.
// The seed corpus holds a whole sign-in, a client that refuses the agent's proof, a wrong proof,
// A = 0, an excluded user, a request that is not JSON and a stream that ends in step 2.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/ipc/buffer_connection.h"
#include "lib/ipc/channel_pipe.h"
#include "lib/ipc/handshake.h"
#include "lib/ipc/handshake_records.h"
#include "lib/ipc/string_ipc.h"
#include "tools/user_password/user_password.h"

namespace corvqxia::ipc {
namespace {

constexpr char kPassword[] = "fuzz-password";
constexpr std::uint8_t kSalt[] = {0x5A, 0x17, 0x00, 0xC3, 0x42, 0x99, 0x01, 0xEE,
                                  0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
constexpr std::size_t kMaxSteps = 4;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The agent's ephemeral secret: every byte 0x5A.
Error FixedSecret(std::span<std::uint8_t> out) {
  for (std::uint8_t& byte : out) byte = 0x5A;
  return Error();
}

class FixedLogins : public login_manager::ILoginManager {
 public:
  FixedLogins() {
    const tools::user_password::PasswordRecord password =
        tools::user_password::MakePasswordRecord("u-alice", kPassword, kSalt,
                                                 tools::user_password::kMinIterations)
            .value();
    user_.UserID = "u-alice";
    user_.Username = "alice";
    user_.HashType = password.HashType;
    user_.HashMeta = password.HashMeta;
    user_.SrpVerifier = password.SrpVerifier;
    user_.SrpSalt = password.SrpSalt;
    user_.UserStatus = user::kStatusActive;
  }
  void Done(const user::UserCtx& /*user*/, bool /*forbidden*/) override {}
  Result<user::UserCtx> Request(const std::string& /*username*/, Duration /*limit*/) override {
    return user_;
  }

 private:
  user::UserCtx user_;
};

// The local fallback never runs: the verifier-ready flag stays clear.
class UnusedLock : public runtime::ISystemLock {
 public:
  Error Lock() override { return runtime::ErrFileLockLocked(); }
  Error TryLock(Duration /*duration*/) override { return runtime::ErrFileLockLocked(); }
  Error Unlock() override { return Error(); }
};

const HandshakeEnv& Env() {
  static FixedLogins logins;
  static runtime::FlagWatcher flags;
  static db::randomDb randomDb;
  static UnusedLock lock;
  static const HandshakeEnv env{.logins = logins,
                                .loginTimeout = [] { return Duration::zero(); },
                                .flags = flags,
                                .verifierDb = [] { return std::shared_ptr<db::verifierDb>(); },
                                .randomDb = randomDb,
                                .dbCritical = lock,
                                .lockLimit = Duration::zero(),
                                .random = FixedSecret};
  return env;
}

// Whether a step's reply, which must decode as `Reply`, says success.
template <typename Reply>
bool Succeeded(std::string_view text) {
  Reply reply;
  Check(DecodeJson(text, reply).ok());
  return reply.Success;
}

constexpr bool (*kStepReplies[kMaxSteps])(std::string_view) = {
    Succeeded<authResponse>, Succeeded<exchangePartialKeyResponse>, Succeeded<challengeKeyResponse>,
    Succeeded<doubleCheckResponse>};

// Whether each reply the agent wrote, in order, says success.
std::vector<bool> ReplySuccesses(std::span<const std::uint8_t> written) {
  BufferConnection connection(written, kMaxFrameSize);
  StringIpc replies(connection, kDelimiter);
  std::vector<bool> successes;
  for (;;) {
    Result<std::optional<Message>> message = replies.Read();
    Check(message.ok());
    if (!message->has_value()) return successes;
    Check(successes.size() < kMaxSteps);
    successes.push_back(kStepReplies[successes.size()](crypto::AsText(**message)));
  }
}

}  // namespace
}  // namespace corvqxia::ipc

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvqxia::ipc;  // NOLINT(google-build-using-namespace)
  BufferConnection connection(std::span<const std::uint8_t>(data, size), kMaxFrameSize);
  ChannelPipe pipe(std::make_unique<StringIpc>(connection, kDelimiter));
  corvqxia::Result<std::optional<Message>> first = pipe.Read();
  if (!first.ok() || !first->has_value()) return 0;
  const corvqxia::Result<corvqxia::crypto::SecretBytes> key =
      SrpHandshake(Env(), corvqxia::crypto::AsText(**first), pipe);

  // Each step reached wrote one reply; the handshake ends at the first failure, or after four
  // successes with the key.
  std::vector<bool> successes = ReplySuccesses(connection.written());
  Check(!successes.empty());
  if (key.ok()) {
    Check(key->size() == 32);
    Check(successes == std::vector<bool>(kMaxSteps, true));
  } else {
    Check(!successes.back());
    successes.pop_back();
    Check(successes == std::vector<bool>(successes.size(), true));
  }
  return 0;
}
