#pragma once

// The user synchronisation that a device notification or the periodic sync worker starts.

#include "lib/utils/error.h"

namespace corvqxia::handler {

class ISyncService {
 public:
  virtual ~ISyncService() = default;

  // Brings the stored users and the local accounts in line with the directory: `local` false asks
  // the cloud for every user, `local` true applies the stored profiles again.
  virtual Error SyncUser(bool local) = 0;
};

}  // namespace corvqxia::handler
