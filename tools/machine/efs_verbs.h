#pragma once

// The file-encryption verbs of corvqxia-machine:
//   encrypt PATH          mark a folder (or file) encrypted; files created in a folder later
//                         are encrypted for their creator
//   efs-users PATH        the encryption users of a file, as JSON
//   efs-cert ACCOUNT      make the account's file-encryption certificate in the local machine's
//                         "TrustedPeople" store; prints its SHA-1 thumbprint

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::tools::machine {

class EfsCommands {
 public:
  // Adds the "encrypt", "efs-users" and "efs-cert" subcommands to `app`.
  explicit EfsCommands(CLI::App& app);

  // Runs the verb that was parsed, printing to `out`; nullopt when none of these was.
  std::optional<Error> Run(std::ostream& out);

 private:
  CLI::App* encrypt_;
  CLI::App* users_;
  CLI::App* cert_;
  std::string path_;
  std::string account_;
};

}  // namespace corvqxia::tools::machine
