#pragma once

// Where the native machine reads the Linux computer's facts. Every file it reads for them is named
// by its absolute path on the computer (/etc/os-release, /etc/machine-id, /var/log/dpkg.log,
// /proc/self/mountinfo, /proc/sys/kernel/hostname, /run/udev/data, /sys/block, /sys/class/block,
// /sys/dev/block, /sys/firmware/dmi/tables, /dev) and read through FactsPath, under the facts
// root: "" (the computer itself) unless a test has put a folder of small fake files there. This is
// the one way tests change what the native machine reads.

#include <string>
#include <string_view>

namespace corvqxia::platform::native {

// `absolute_path` under the facts root.
std::string FactsPath(std::string_view absolute_path);

// Makes `root` (a folder, without a final '/'; "" for the computer itself) the facts root of the
// process. For tests.
void SetFactsRoot(std::string root);

}  // namespace corvqxia::platform::native
