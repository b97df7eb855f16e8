#include "lib/logger/crlf_writer.h"

#include <utility>

namespace corvqxia::logger {
namespace {

class CrLfWriter final : public Writer {
 public:
  explicit CrLfWriter(std::shared_ptr<Writer> out) : out_(std::move(out)) {}

  Result<std::size_t> Write(std::string_view data) override {
    Result<std::size_t> written = out_->Write(ToCRLF(data));
    if (!written.ok()) return written.error();
    return data.size();
  }

 private:
  std::shared_ptr<Writer> out_;
};

}  // namespace

std::string ToCRLF(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 32 + 2);
  for (const char c : data) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::shared_ptr<Writer> NewCrLfWriter(std::shared_ptr<Writer> out) {
  return std::make_shared<CrLfWriter>(std::move(out));
}

}  // namespace corvqxia::logger
