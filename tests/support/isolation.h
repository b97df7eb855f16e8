#pragma once

// Whether this process runs under tests/native/isolated, where /etc, /home and /var/log are
// copies in a tmpfs of the process's own mount namespace. A test that changes the computer's
// accounts asserts it first, so that, started by hand without the wrapper, it fails instead of
// changing the real accounts.

namespace corvqxia::testing {

bool UnderIsolation();

}  // namespace corvqxia::testing
