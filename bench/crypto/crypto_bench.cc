// Costs of the crypto component, each beside a reference measured in the same run:
// - Encrypt + Decrypt of 4 KiB through the agent's format against the same AES-GCM seal and open
//   written directly on OpenSSL's EVP interface (ratio = reference time / agent time; 1 means no
//   overhead);
// - Set plus one view of a 64-byte secret with a free page in the pool against the same with the
//   pool drained, so that every Set locks a new page and every release frees it.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "lib/crypto/encryption.h"
#include "lib/crypto/locked_memory.h"
#include "lib/crypto/protector.h"
#include "lib/logger/logger.h"
#include "lib/platform/secure_memory.h"
#include "tests/support/temp_folder.h"

namespace corvqxia::crypto {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageSize = 4096;

// The reference: one EVP context per message, the cipher fetched once, a counter as nonce.
class DirectGcm {
 public:
  explicit DirectGcm(std::size_t key_size)
      : cipher_(
            EVP_CIPHER_fetch(nullptr, key_size == 16 ? "AES-128-GCM" : "AES-256-GCM", nullptr)) {}
  ~DirectGcm() { EVP_CIPHER_free(cipher_); }

  void Seal(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& plain,
            std::vector<std::uint8_t>& out) {
    out.resize(kNonceSize + plain.size() + kTagSize);
    ++counter_;
    std::memcpy(out.data(), &counter_, sizeof(counter_));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex2(context, cipher_, key.data(), out.data(), nullptr);
    EVP_EncryptUpdate(context, out.data() + kNonceSize, &length, plain.data(),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, out.data() + kNonceSize + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagSize,
                        out.data() + kNonceSize + plain.size());
    EVP_CIPHER_CTX_free(context);
  }

  bool Open(const std::vector<std::uint8_t>& key, std::vector<std::uint8_t>& data,
            std::vector<std::uint8_t>& plain) {
    const std::size_t size = data.size() - kNonceSize - kTagSize;
    plain.resize(size);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_DecryptInit_ex2(context, cipher_, key.data(), data.data(), nullptr);
    EVP_DecryptUpdate(context, plain.data(), &length, data.data() + kNonceSize,
                      static_cast<int>(size));
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagSize, data.data() + kNonceSize + size);
    const bool ok = EVP_DecryptFinal_ex(context, plain.data() + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
  }

 private:
  EVP_CIPHER* cipher_;
  std::uint64_t counter_ = 0;
};

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

void BM_EncryptDecrypt4KiB(benchmark::State& state) {
  const std::size_t key_size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> key(key_size, 0x4B);
  std::vector<std::uint8_t> plain(kMessageSize);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
  DirectGcm direct(key_size);
  std::vector<std::uint8_t> sealed;
  std::vector<std::uint8_t> opened;
  Clock::duration agent{};
  Clock::duration reference{};

  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Result<std::vector<std::uint8_t>> agent_sealed = Encrypt(plain, key);
    Result<SecretBytes> agent_opened = Decrypt(*agent_sealed, key);
    benchmark::DoNotOptimize(agent_opened->data());
    const Clock::time_point middle = Clock::now();
    direct.Seal(key, plain, sealed);
    const bool ok = direct.Open(key, sealed, opened);
    benchmark::DoNotOptimize(ok);
    const Clock::time_point end = Clock::now();
    agent += middle - start;
    reference += end - middle;
    if (!ok || agent_opened->size() != plain.size()) state.SkipWithError("round trip failed");
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["agent_us"] = Microseconds(agent) / iterations;
  state.counters["evp_us"] = Microseconds(reference) / iterations;
  bench::ReportRatio(state, Microseconds(reference) / Microseconds(agent));
}
BENCHMARK(BM_EncryptDecrypt4KiB)->Arg(16)->Arg(32);

// One Set and one view of a 64-byte secret from `pool`; the time of the two goes to `elapsed`,
// the destruction that makes the next round possible is not counted.
void SetAndView(LockedMemoryPool& pool, Clock::duration& elapsed) {
  std::array<std::uint8_t, 64> secret{};
  secret.fill(0x73);
  Protector protector(pool);
  const Clock::time_point start = Clock::now();
  Error error = protector.Set(secret);
  const ProtectedText text = protector.NewString();
  elapsed += Clock::now() - start;
  benchmark::DoNotOptimize(text.text.data());
  if (error || text.text.size() != secret.size()) std::abort();
}

void BM_SetAndView64(benchmark::State& state) {
  // The drained pool warns at every page it makes and frees; the lines go to a log file, as in
  // the service, rather than between the results.
  const testing::TempFolder log_folder("corvqxia-crypto-bench");
  logger::ResetLogPathAndLogLevel(log_folder.Join("service.log"),
                                  log_folder.Join("component.debug"));
  LockedMemoryPool with_free_page(platform::PageSize());
  LockedMemoryPool drained(platform::PageSize());
  std::vector<Buffer> held;
  while (drained.IdleCount() > 0) held.push_back(std::move(*drained.Acquire()));
  Clock::duration with{};
  Clock::duration without{};

  for (auto _ : state) {
    SetAndView(with_free_page, with);
    SetAndView(drained, without);
  }
  for (Buffer& page : held) drained.Release(std::move(page));
  const double iterations = static_cast<double>(state.iterations());
  state.counters["free_page_us"] = Microseconds(with) / iterations;
  state.counters["no_free_page_us"] = Microseconds(without) / iterations;
  bench::ReportRatio(state, Microseconds(with) / Microseconds(without));
}
BENCHMARK(BM_SetAndView64);

}  // namespace
}  // namespace corvqxia::crypto
