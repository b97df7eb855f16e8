#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/system/system_uuid.h"
#include "lib/utils/error.h"

namespace corvqxia::crypto::crypto_testing {

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Machine facts under the test's control, counting the volume queries.
class FakeSystemUuid final : public system::ISystemUuid {
 public:
  Result<std::string> GetSystemVolumeUuid() const override {
    ++volume_queries;
    if (volume_error) return volume_error;
    return volume;
  }
  Result<system::HardwareIdInfo> HwIdInfo() const override {
    if (hardware_error) return hardware_error;
    return system::HardwareIdInfo{"SN-0001", "4C4C4544-0042-3510-8052-B4C04F4E3132"};
  }

  std::string volume = "3f1c2a4e-8b7d-4e21-9a0c-5d6e7f809a1b";
  Error volume_error;
  Error hardware_error;
  mutable std::atomic<int> volume_queries{0};
};

// Collects what the loggers write to the standard output (their output until the log file is set)
// while it lives.
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStdout(); }
  ~LogCapture() {
    if (!stopped_) ::testing::internal::GetCapturedStdout();
  }
  std::string Stop() {
    stopped_ = true;
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool stopped_ = false;
};

// How often `text` occurs in `log`.
inline int Count(const std::string& log, std::string_view text) {
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace corvqxia::crypto::crypto_testing
