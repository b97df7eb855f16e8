#pragma once

// The account, group and session verbs of corvqxia-machine:
//   account list                           the accounts with their SIDs, kinds and groups, as JSON
//   account add NAME [--password P] [--full-name F] [--admin] [--disabled] [--kind KIND]
//   account remove|enable|disable NAME
//   account password NAME [PASSWORD]       without PASSWORD: the first line of the standard input
//   account page-size N                    entries one enumeration call returns at most (0: all)
//   group add|remove GROUP MEMBER          MEMBER as NAME or DOMAIN\NAME
//   group members GROUP                    as JSON
//   group rename administrators|users|guests NAME   the group's name in the machine's language
//   session list                           as JSON
//   session start NAME [--station S]       prints the new session's id
//   session end ID

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "lib/utils/error.h"

namespace corvqxia::tools::machine {

class AccountCommands {
 public:
  // Adds the "account", "group" and "session" subcommands to `app`.
  explicit AccountCommands(CLI::App& app);

  // Runs the verb that was parsed, printing to `out`; nullopt when none of these was.
  std::optional<Error> Run(std::ostream& out);

 private:
  Error RunAccount(std::ostream& out);
  Error RunGroup(std::ostream& out);
  Error RunSession(std::ostream& out);

  CLI::App* account_;
  CLI::App* group_;
  CLI::App* session_;
  std::string verb_;
  std::string name_;
  std::string second_;
  std::optional<std::string> password_;
  std::string full_name_;
  std::string kind_ = "normal";
  std::string station_ = "Console";
  bool admin_ = false;
  bool disabled_ = false;
};

}  // namespace corvqxia::tools::machine
