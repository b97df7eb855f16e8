#pragma once

// The log line: key=value pairs "time", "level", "msg", "func" and "file", separated by single
// spaces and ended by a line feed. A value made only of ASCII letters, digits and "-._/@^+" is
// written bare; any other value, the empty one included, in double quotes with escapes.

#include <spdlog/formatter.h>

#include <memory>
#include <string>
#include <string_view>

namespace corvqxia::logger {

// `value` as it appears after "key=".
std::string FormatValue(std::string_view value);

// The last part of a function's name as std::source_location reports it, without return type,
// scope, parameters or template arguments: "void ns::Program::Start()" gives "Start". An operator
// keeps its whole name ("operator==") and a lambda is named after the function around it.
std::string_view FuncName(std::string_view function_name);

// The base name of a source file's path.
std::string_view BaseName(std::string_view path);

// Formats spdlog entries as log lines.
class KeyValueFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace corvqxia::logger
