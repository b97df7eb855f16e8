// Decodes an incoming envelope, then its data (or, when the input is no envelope, the input
// itself) as every record the cloud sends. Whatever decodes must encode, and its encoding must
// decode to a record that encodes to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/support/json_round_trip.h"
#include "lib/protocol/command.h"
#include "lib/protocol/device.h"
#include "lib/protocol/message.h"
#include "lib/protocol/tenant.h"
#include "lib/protocol/user.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace corvqxia::protocol;  // NOLINT(google-build-using-namespace)
  corvqxia::fuzz::DecodeInEnvelopeAs<
      Message, DeviceMetaKeyMessage, DeviceStatusMessage, NotifyDeviceMessage, ErrorMessage,
      DeviceUpgrade, UserInfos, UserChangeMessage, GroupChangeMessage, LicenseChangedMessage,
      TenantKeyMessage, TenantPasswordPolicyMessage, UserResetPasswordMessage, UserRegenOTPMessage,
      UserVerifyOTPMessage, std::vector<CommandListItem>, CommandDownloadMessage, CommandStart,
      CommandStop, CommandChange>(std::string_view(reinterpret_cast<const char*>(bytes), size));
  return 0;
}
