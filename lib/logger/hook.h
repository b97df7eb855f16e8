#pragma once

// The hook every component logger carries: it sees each entry of the levels fatal to debug that the
// logger writes and notes errors for the log report.

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "lib/logger/log_report.h"

namespace corvqxia::logger {

class Hook final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  // Takes entries from fatal down to debug.
  explicit Hook(LogReport& report);

 protected:
  // Notes an entry of level error or more severe.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  LogReport& report_;
};

}  // namespace corvqxia::logger
