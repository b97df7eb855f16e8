#pragma once

// The user synchronisation that a device notification or the periodic sync worker starts.

#include "lib/utils/error.h"

namespace corvqxia::handler {

class ISyncService {
 public:
  virtual ~ISyncService() = default;

  // Brings the local accounts in line with the directory; `full` asks the cloud for every user.
  virtual Error SyncUser(bool full) = 0;
};

}  // namespace corvqxia::handler
