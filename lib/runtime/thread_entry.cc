#include "lib/runtime/thread_entry.h"

#include <exception>
#include <utility>

#include "lib/runtime/log.h"

namespace corvqxia::runtime {

Error RunGuarded(std::string_view name, const std::function<void()>& work) noexcept {
  std::string what;
  try {
    work();
    return {};
  } catch (const std::exception& exception) {
    what = exception.what();
  } catch (...) {
    what = "unknown exception";
  }
  Error error = Error::New(fmt::format("exception in {} thread: {}", name, what));
  Log().Error("{}", error);
  return error;
}

std::thread StartThread(std::string name, std::function<void()> work,
                        std::function<void(const Error&)> onFailure) {
  return std::thread(
      [name = std::move(name), work = std::move(work), onFailure = std::move(onFailure)] {
        if (Error error = RunGuarded(name, work); error && onFailure) onFailure(error);
      });
}

}  // namespace corvqxia::runtime
