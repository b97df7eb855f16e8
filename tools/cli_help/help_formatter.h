#pragma once

// The complete help of a program with subcommands, printed by --help-all for people and for
// help2man, which makes the program's manual page from it: after the program's own options,
// "Subcommands:" lists every subcommand by its path (a nested one as "set os"), and each
// subcommand that takes arguments follows under a heading of its path, one row per argument and
// option.

#include <CLI/CLI.hpp>
#include <string>

namespace corvqxia::tools::cli_help {

class HelpAllFormatter final : public CLI::Formatter {
 public:
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
};

// Gives `app` that formatter and the --help-all flag; called before its subcommands are added, so
// that they have both too.
void AddHelpAll(CLI::App& app);

}  // namespace corvqxia::tools::cli_help
