#pragma once

// The sink of a component logger: formats each entry as a log line and hands it, whole, in one
// write, to the logger's current output.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>

#include "lib/logger/writer.h"

namespace corvqxia::logger {

class OutputSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit OutputSink(std::shared_ptr<Writer> output);

  // Sends later entries to `output`.
  void SetOutput(std::shared_ptr<Writer> output);

 protected:
  // A failed write drops the entry; the writer has reported the problem.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::shared_ptr<Writer> output_;  // guarded by mutex_
};

}  // namespace corvqxia::logger
