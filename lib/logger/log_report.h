#pragma once

// When the tail of the logs is due to be sent: at most once a day, and only after an error was
// logged and at least ten seconds have passed since, so that the lines around it are in the tail.

#include <chrono>
#include <optional>

#include "lib/utils/clock.h"
#include "lib/utils/mutex.h"
#include "lib/utils/thread_annotations.h"

namespace corvqxia::logger {

class LogReport {
 public:
  static constexpr auto kReportInterval = std::chrono::hours(24);
  static constexpr auto kErrorSettleTime = std::chrono::seconds(10);

  explicit LogReport(const Clock& clock) : clock_(clock) {}

  // An error was logged: remembers the time of the first one since the last report.
  void NotifyErrorFired();
  // True when an error is waiting, a day has passed since the last report and the first error is
  // at least ten seconds old.
  bool NeedReport();
  // A report was sent at `time`: starts the next day and forgets the errors.
  void SetLastErrorSent(Clock::TimePoint time);

 private:
  // The clock's time, with the remembered times brought back to it when it was set back.
  Clock::TimePoint now() REQUIRES(mutex_);

  const Clock& clock_;
  Mutex mutex_;
  std::optional<Clock::TimePoint> first_error_ GUARDED_BY(mutex_);
  std::optional<Clock::TimePoint> last_report_ GUARDED_BY(mutex_);
};

// The process-wide report state, on the system clock, that every component logger feeds.
LogReport& ProcessLogReport();

void NotifyErrorFired();
bool NeedReport();
void SetLastErrorSent(Clock::TimePoint time);

}  // namespace corvqxia::logger
