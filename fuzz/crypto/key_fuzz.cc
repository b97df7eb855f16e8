// The device's key files and the keys that arrive as text, over arbitrary bytes:
// - the input as the key file "k2": a record that loads gives key2 (its body, or a derivation from
//   a fixed volume UUID), and a private key file written with a key2 of an AES size must read back
//   as the input; a master key sealed with it must open again;
// - the input as the sealed private key file "private.key", and as the cloud's master-key text;
// - the input as the private key's plain text (Base64 of a PKCS#1 key), which signs.
// Nothing may crash or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/support/scratch.h"
#include "lib/crypto/encryption.h"
#include "lib/crypto/key2_manager.h"
#include "lib/crypto/master_key.h"
#include "lib/websocket/sign/sign.h"

namespace corvqxia::crypto {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class FixedMachine : public system::ISystemUuid {
 public:
  Result<std::string> GetSystemVolumeUuid() const override {
    return std::string("\\\\?\\Volume{6f1c2b7e-52d4-4c1e-9b0a-3d7e1f2a4b5c}\\");
  }
  Result<system::HardwareIdInfo> HwIdInfo() const override {
    return system::HardwareIdInfo{.SN = "CZC1234XYZ",
                                  .Uuid = "4c4c4544-0042-3510-8052-b4c04f4e3432"};
  }
};

// Loads `input` as the key file; when it loads, checks what the key2 it gives can do.
void LoadKeyFile(Key2Manager& loaded, std::string_view input) {
  if (!loaded.LoadFromFile().ok()) return;
  Result<SecretBytes> key2 = loaded.GetKey2();
  Check(key2.ok());
  if (!loaded.info().Body.empty()) Check(*key2 == loaded.info().Body);
  if (!CheckKeySize(key2->size()).ok()) return;

  Check(loaded.SetPrivateKey(input).ok());
  Result<SecretBytes> back = loaded.GetPrivateKey();
  Check(back.ok() && AsText(*back) == input);

  const SecretBytes master(32, 0x6B);
  Result<std::string> sealed = EncryptMasterKey(master, loaded);
  Check(sealed.ok());
  MasterKeyHolder holder;
  Check(holder.DecryptMasterKey(*sealed, loaded).ok() && holder.IsReady());
}

}  // namespace
}  // namespace corvqxia::crypto

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvqxia::crypto;  // NOLINT(google-build-using-namespace)
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& folder = corvqxia::fuzz::ScratchDataFolder();
  const std::string key2Path = folder + "/k2";
  const std::string privateKeyPath = folder + "/private.key";
  const auto machine = std::make_shared<FixedMachine>();

  Key2Manager fromFile(machine, privateKeyPath, key2Path);
  corvqxia::fuzz::WriteInput(key2Path, input);
  LoadKeyFile(fromFile, input);

  // A key2 of version 2 with a fixed salt opens what the cloud and the file hold.
  Key2Manager fixed(machine, privateKeyPath, key2Path);
  corvqxia::fuzz::WriteInput(key2Path, R"({"version":2,"s":"c2FsdA=="})");
  Check(fixed.LoadFromFile().ok());
  corvqxia::fuzz::WriteInput(privateKeyPath, input);
  (void)fixed.GetPrivateKey();
  MasterKeyHolder holder;
  (void)holder.DecryptMasterKey(input, fixed);

  (void)corvqxia::websocket::sign::RsaSignWithSha256(input, "GET /ws/v1/websocket");
  return 0;
}
