#include "lib/logger/writer.h"

#include <cstdio>

namespace corvqxia::logger {
namespace {

class StandardOutputWriter final : public Writer {
 public:
  Result<std::size_t> Write(std::string_view data) override {
    const std::size_t written = std::fwrite(data.data(), 1, data.size(), stdout);
    std::fflush(stdout);
    if (written != data.size()) return Error::New("write to standard output failed");
    return written;
  }
};

}  // namespace

std::shared_ptr<Writer> StandardOutput() {
  static const auto* const writer = new std::shared_ptr<Writer>(new StandardOutputWriter());
  return *writer;
}

}  // namespace corvqxia::logger
