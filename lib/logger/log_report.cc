#include "lib/logger/log_report.h"

#include <algorithm>

namespace corvqxia::logger {

Clock::TimePoint LogReport::now() {
  const Clock::TimePoint now = clock_.Now();
  // A wall clock set back before a remembered time restarts the wait from now, instead of
  // stretching it by the size of the jump.
  if (first_error_) first_error_ = std::min(*first_error_, now);
  if (last_report_) last_report_ = std::min(*last_report_, now);
  return now;
}

void LogReport::NotifyErrorFired() {
  MutexLock lock(mutex_);
  const Clock::TimePoint now = this->now();
  if (!first_error_) first_error_ = now;
}

bool LogReport::NeedReport() {
  MutexLock lock(mutex_);
  const Clock::TimePoint now = this->now();
  if (!first_error_) return false;
  if (last_report_ && now - *last_report_ < kReportInterval) return false;
  return now - *first_error_ >= kErrorSettleTime;
}

void LogReport::SetLastErrorSent(Clock::TimePoint time) {
  MutexLock lock(mutex_);
  last_report_ = time;
  first_error_.reset();
}

LogReport& ProcessLogReport() {
  static auto* const report = new LogReport(Clock::System());
  return *report;
}

void NotifyErrorFired() { ProcessLogReport().NotifyErrorFired(); }
bool NeedReport() { return ProcessLogReport().NeedReport(); }
void SetLastErrorSent(Clock::TimePoint time) { ProcessLogReport().SetLastErrorSent(time); }

}  // namespace corvqxia::logger
