// The device signature file over arbitrary bytes: a signature that loads must save and load again
// as the same record, and compare with itself as unchanged when it holds a disk or an address.
// Its comparison with the signature of another machine must not crash either.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/support/scratch.h"
#include "lib/device_uuid/device_uuid.h"
#include "lib/device_uuid/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvqxia::device_uuid;  // NOLINT(google-build-using-namespace)
  const std::string path = corvqxia::fuzz::ScratchDataFolder() + "/" + kSignatureFileName;
  corvqxia::fuzz::WriteInput(path, std::string_view(reinterpret_cast<const char*>(data), size));
  corvqxia::Result<DeviceSignature> stored = LoadFromFile(path);
  if (!stored.ok()) return 0;

  if (!SaveToFile(path, *stored).ok()) std::abort();
  corvqxia::Result<DeviceSignature> again = LoadFromFile(path);
  if (!again.ok() || *again != *stored) std::abort();

  const bool holdsHardware = !stored->DiskUuids.empty() || !stored->MacAddrs.empty();
  if (holdsHardware && CompareSignature(*stored, *stored)) std::abort();
  const DeviceSignature other{.Version = 1,
                              .BiosUuid = "f297f13b-4f64-c648-8726-4ec31687d1f8",
                              .DiskUuids = {"1306631266322736"},
                              .MacAddrs = {"66:29:2c:0b:93:12", "02:fc:00:00:00:01"}};
  (void)CompareSignature(*stored, other);
  return 0;
}
