#include "lib/system/wmi_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "lib/system/manager.h"
#include "lib/utils/signal.h"

namespace corvqxia::system {
namespace {

using platform::WmiObject;
using Rows = std::vector<WmiObject>;

constexpr Duration kShortLimit = std::chrono::milliseconds(20);
constexpr Duration kGenerous = std::chrono::seconds(10);

// A query that answers only once released, and says when it has answered.
struct SlowQuery {
  Signal release;
  Signal answered;
  std::atomic<int> calls{0};
};

WmiQueryFunction Slow(const std::shared_ptr<SlowQuery>& slow) {
  return [slow](const std::string&, const std::string&) -> Result<Rows> {
    ++slow->calls;
    slow->release.WaitFor(kGenerous);
    slow->answered.Fire();
    return Rows{WmiObject{{{"Caption", std::string("late")}}}};
  };
}

TEST(WmiQueryTest, AnswerWithinTheLimitIsReturned) {
  std::string seen_namespace;
  std::string seen_query;
  Result<Rows> rows = queryWithLimit(
      [&](const std::string& wmi_namespace, const std::string& query) -> Result<Rows> {
        seen_namespace = wmi_namespace;
        seen_query = query;
        return Rows{WmiObject{{{"ProtectionStatus", std::int64_t{1}}}}};
      },
      kVolumeEncryptionNamespace, encryptableVolumeQuery("C:"), kGenerous);
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(seen_namespace, "\\\\.\\ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption");
  EXPECT_EQ(seen_query,
            "SELECT ProtectionStatus FROM Win32_EncryptableVolume WHERE DriveLetter = 'C:'");
}

TEST(WmiQueryTest, LimitPassingGivesTheTimeoutAndDropsTheLateAnswer) {
  auto slow = std::make_shared<SlowQuery>();
  Result<Rows> rows =
      queryWithLimit(Slow(slow), kDefaultWmiNamespace, operatingSystemQuery(), kShortLimit);
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(rows.error().Is(WmiQueryTimeout()));
  // The worker is still running; once released it finishes without anyone to hear it.
  EXPECT_FALSE(slow->answered.Fired());
  slow->release.Fire();
  EXPECT_TRUE(slow->answered.WaitFor(kGenerous));
}

TEST(WmiQueryTest, ProbesGiveUpAtTheLimit) {
  auto slow = std::make_shared<SlowQuery>();
  const Manager manager(Slow(slow), kShortLimit);
  Result<osInfo> os = manager.OsInfo();
  ASSERT_FALSE(os.ok());
  EXPECT_TRUE(os.error().Is(WmiQueryTimeout()));
  slow->release.Fire();
  EXPECT_TRUE(slow->answered.WaitFor(kGenerous));
}

TEST(WmiQueryTest, RowsDecodeIntoRecords) {
  const WmiObject os{{{"caption", std::string("Windows")},
                      {"Version", std::string("10.0")},
                      {"LastBootUpTime", platform::WmiValue()},
                      {"SystemDrive", std::string("C:")}}};
  Result<Win32_OperatingSystem> record = decodeOperatingSystem(os);
  ASSERT_TRUE(record.ok()) << record.error().Message();
  EXPECT_EQ(record->Caption, "Windows");
  EXPECT_EQ(record->Version, "10.0");
  EXPECT_EQ(record->LastBootUpTime, "");
  EXPECT_EQ(record->SystemDrive, "C:");

  EXPECT_FALSE(decodeOperatingSystem(WmiObject{{{"Caption", std::int64_t{1}}}}).ok());
  EXPECT_FALSE(decodeEncryptableVolume(WmiObject{{{"ProtectionStatus", std::string("1")}}}).ok());
  EXPECT_FALSE(decodeEncryptableVolume(WmiObject{{{"ProtectionStatus", std::int64_t{-1}}}}).ok());
  Result<Win32_EncryptableVolume> volume =
      decodeEncryptableVolume(WmiObject{{{"ProtectionStatus", std::int64_t{2}}}});
  ASSERT_TRUE(volume.ok());
  EXPECT_EQ(volume->ProtectionStatus, 2u);
}

}  // namespace
}  // namespace corvqxia::system
