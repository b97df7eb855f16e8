#pragma once

// The entry point of every thread the agent starts. An exception that escapes a thread's body
// would end the whole process in std::terminate; here it ends only that body, as a failure that
// is logged with the thread's name and reported to whoever handles the thread's failures.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/utils/error.h"

namespace corvqxia::runtime {

// Runs `work`, the body of the thread or worker called `name`. An exception that escapes it is
// caught, logged at error level and returned as the error "exception in <name> thread: <what>";
// success otherwise.
Error RunGuarded(std::string_view name, const std::function<void()>& work) noexcept;

// A thread whose body is `work` run through RunGuarded; after a failure `onFailure` (when given)
// runs on that thread with the error, to end what the thread served as after any other failure.
// Throws std::system_error, as std::thread does, when no thread can be started.
std::thread StartThread(std::string name, std::function<void()> work,
                        std::function<void(const Error&)> onFailure = nullptr);

}  // namespace corvqxia::runtime
