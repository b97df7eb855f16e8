#include "lib/logger/logger.h"

#include <spdlog/logger.h>

#include <utility>

#include "lib/logger/hook.h"
#include "lib/logger/output_sink.h"

namespace corvqxia::logger {
namespace {

// The spdlog level of an entry of `level`; panic and fatal share the most severe.
spdlog::level::level_enum EntryLevel(Level level) {
  constexpr spdlog::level::level_enum kLevels[] = {
      spdlog::level::critical, spdlog::level::critical, spdlog::level::err,   spdlog::level::warn,
      spdlog::level::info,     spdlog::level::debug,    spdlog::level::trace,
  };
  return kLevels[static_cast<int>(level)];
}

// The least severe level a logger set to `level` writes; at panic it writes nothing the agent
// logs.
spdlog::level::level_enum ThresholdLevel(Level level) {
  return level == Level::kPanic ? spdlog::level::off : EntryLevel(level);
}

}  // namespace

struct CLogger::Impl {
  std::shared_ptr<OutputSink> sink;
  std::shared_ptr<spdlog::logger> log;
};

CLogger::CLogger(std::string component, std::string path, std::shared_ptr<Hook> hook)
    : component_(std::move(component)), path_(std::move(path)), impl_(std::make_unique<Impl>()) {
  impl_->sink = std::make_shared<OutputSink>(StandardOutput());
  impl_->log = std::make_shared<spdlog::logger>(
      component_, spdlog::sinks_init_list{impl_->sink, std::move(hook)});
  impl_->log->set_level(spdlog::level::info);
}

CLogger::~CLogger() = default;

bool CLogger::Enabled(Level level) const { return impl_->log->should_log(EntryLevel(level)); }

void CLogger::SetLevel(Level level) { impl_->log->set_level(ThresholdLevel(level)); }

void CLogger::SetOutput(std::shared_ptr<Writer> output) {
  impl_->sink->SetOutput(std::move(output));
}

void CLogger::Log(Level level, const std::source_location& location, std::string_view message) {
  impl_->log->log(spdlog::source_loc(location.file_name(), static_cast<int>(location.line()),
                                     location.function_name()),
                  EntryLevel(level), message);
}

void CLogger::Flush() { impl_->log->flush(); }

void CLogger::ExitAfterFatal() { FlushAndExit(1); }

}  // namespace corvqxia::logger
