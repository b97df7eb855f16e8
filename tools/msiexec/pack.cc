// corvqxia-pack-agent: makes an agent package (tools/msiexec/package.h) for the stand-in msiexec.
//
//   corvqxia-pack-agent --agent FILE --version RELEASE-BUILD --output FILE.msi

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "tools/msiexec/package.h"

int main(int argc, char** argv) {
  CLI::App app{"corvqxia-pack-agent: makes an agent package for the stand-in msiexec"};
  std::string agent;
  std::string version;
  std::string output;
  app.add_option("--agent", agent, "the agent executable to package")->required();
  app.add_option("--version", version, "the agent version it is, RELEASE-BUILD")->required();
  app.add_option("--output", output, "the package file to write")->required();
  CLI11_PARSE(app, argc, argv);
  if (corvqxia::Error error = corvqxia::tools::msiexec::WritePackage(agent, version, output);
      !error.ok()) {
    std::cerr << "corvqxia-pack-agent: " << error.Message() << "\n";
    return 1;
  }
  return 0;
}
