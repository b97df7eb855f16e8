#include "tools/cli_help/help_formatter.h"

#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace corvqxia::tools::cli_help {
namespace {

using Subcommands = std::vector<std::pair<std::string, const CLI::App*>>;

// Every subcommand under `app`, depth first, with its path from `app`.
void Collect(const CLI::App* app, const std::string& prefix, Subcommands& found) {
  for (const CLI::App* sub : app->get_subcommands({})) {
    const std::string path = prefix + sub->get_name();
    found.emplace_back(path, sub);
    Collect(sub, path + " ", found);
  }
}

}  // namespace

std::string HelpAllFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const {
  if (mode != CLI::AppFormatMode::All) return Formatter::make_subcommands(app, mode);
  Subcommands subcommands;
  Collect(app, "", subcommands);
  if (subcommands.empty()) return {};

  std::ostringstream out;
  out << "\nSubcommands:\n";
  for (const auto& [path, sub] : subcommands) {
    CLI::detail::format_help(out, path, sub->get_description(), get_column_width());
  }
  for (const auto& [path, sub] : subcommands) {
    std::string rows;
    for (const bool positional : {true, false}) {
      for (const CLI::Option* option : sub->get_options({})) {
        if (option->get_positional() != positional || option == sub->get_help_ptr() ||
            option == sub->get_help_all_ptr()) {
          continue;
        }
        rows += make_option(option, positional);
      }
    }
    if (!rows.empty()) out << "\n" << path << ":\n" << rows;
  }
  return out.str();
}

void AddHelpAll(CLI::App& app) {
  app.formatter(std::make_shared<HelpAllFormatter>());
  app.set_help_all_flag("--help-all", "Print this help with every subcommand's arguments and exit");
}

}  // namespace corvqxia::tools::cli_help
