#pragma once

// Exclusive locks on a lock file that exclude other threads and other processes alike: the
// behaviour of an exclusive one-byte lock at offset 0 with a wait limit.

#include <memory>
#include <string>

#include "lib/utils/duration.h"
#include "lib/utils/error.h"

namespace corvqxia::platform {

// The error LockFile returns when the lock was not obtained within its limit.
const Error& LockTimedOut();

// A held lock. Destroying it gives the lock up and leaves the file in place.
class FileLock {
 public:
  virtual ~FileLock() = default;

  // Gives the lock up and deletes the lock file. The file is deleted only in a way that no other
  // waiter can end up holding a lock on a file that is no longer the lock file. Returns the error
  // of giving up the lock; a failed deletion (other than a file already gone) goes to
  // `remove_error`.
  virtual Error UnlockAndRemove(Error& remove_error) = 0;
};

// Opens (creating if needed, mode 0600) the lock file at `path` and takes its lock, waiting at most
// `limit` (negative: no limit; zero: one try) without spinning. LockTimedOut() when the limit
// passes first; an error carrying the system's code when the file cannot be opened or locked.
Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, Duration limit);

}  // namespace corvqxia::platform
