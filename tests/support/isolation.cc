#include "tests/support/isolation.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <initializer_list>

namespace corvqxia::testing {

bool UnderIsolation() {
  for (const char* folder : {"/etc", "/home", "/var/log"}) {
    struct statfs info {};
    if (::statfs(folder, &info) != 0 || info.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

}  // namespace corvqxia::testing
