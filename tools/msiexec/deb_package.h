#pragma once

// The agent's Debian packages, through dpkg-deb (/usr/bin/dpkg-deb): the version a package holds,
// and the package of the agent's next build made from this build's, without building the tree
// again (the tests and the demo install it as an upgrade on the native machine).

#include <string>

#include "lib/utils/error.h"

namespace corvqxia::tools::msiexec {

// The Version field of the Debian package at `deb`.
Result<std::string> DebVersion(const std::string& deb);

// Writes to `output` (replaced atomically) the Debian package `deb` with the executable `agent`
// in place of its agent executable (its one file named QXIdentityAgent, whose mode stays),
// `version` as its Version (letters, digits and ".+~-", starting with a digit) and its md5sums made
// again. Every member belongs to root, as in a package built by root.
Error RepackDeb(const std::string& deb, const std::string& agent, const std::string& version,
                const std::string& output);

}  // namespace corvqxia::tools::msiexec
