#include "lib/logger/output_sink.h"

#include <string_view>
#include <utility>

#include "lib/logger/key_value_format.h"

namespace corvqxia::logger {

OutputSink::OutputSink(std::shared_ptr<Writer> output)
    : base_sink(std::make_unique<KeyValueFormatter>()), output_(std::move(output)) {}

void OutputSink::SetOutput(std::shared_ptr<Writer> output) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ = std::move(output);
}

void OutputSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  (void)output_->Write(std::string_view(line.data(), line.size()));
}

}  // namespace corvqxia::logger
