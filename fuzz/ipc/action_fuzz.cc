// Decodes a request that came through the pipe's channel, then its data (or, when the input is no
// request, the input itself) as every action's request record. Whatever decodes must encode, and
// its encoding must decode to a record that encodes to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/json_round_trip.h"
#include "lib/ipc/handler/action_records.h"
#include "lib/ipc/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace corvqxia::ipc;  // NOLINT(google-build-using-namespace)
  corvqxia::fuzz::DecodeInEnvelopeAs<
      Request, SetConnectedRequest, GetRandomKeyRequest, CheckLoginRequest, AddActivityRequest,
      UserGetPasswordPendingInfoRequest, UserRegenOTPRequest, UserVerifyOTPRequest,
      UserActivateRequest, UserResetPasswordRequest, UserSignInRequest>(
      std::string_view(reinterpret_cast<const char*>(bytes), size));
  return 0;
}
