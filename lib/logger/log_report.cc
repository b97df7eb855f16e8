#include "lib/logger/log_report.h"

namespace corvqxia::logger {

void LogReport::NotifyErrorFired() {
  MutexLock lock(mutex_);
  if (!first_error_) first_error_ = clock_.Now();
}

bool LogReport::NeedReport() {
  MutexLock lock(mutex_);
  if (!first_error_) return false;
  const Clock::TimePoint now = clock_.Now();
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
