// corvqxia-pack-agent: makes an agent package: for the stand-in msiexec (tools/msiexec/package.h),
// or, given this build's Debian package, the next build's Debian package (deb_package.h).
//
//   corvqxia-pack-agent --agent FILE --version RELEASE-BUILD --output FILE.msi
//   corvqxia-pack-agent --deb THIS.deb --agent FILE --version RELEASE-BUILD --output NEXT.deb

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "tools/msiexec/deb_package.h"
#include "tools/msiexec/package.h"

int main(int argc, char** argv) {
  CLI::App app{
      "corvqxia-pack-agent: makes an agent package for the stand-in msiexec, or the next "
      "build's Debian package"};
  std::string agent;
  std::string version;
  std::string output;
  std::string deb;
  app.add_option("--agent", agent, "the agent executable to package")->required();
  app.add_option("--version", version, "the agent version it is, RELEASE-BUILD")->required();
  app.add_option("--output", output, "the package file to write")->required();
  app.add_option("--deb", deb,
                 "a Debian package of the agent: write it again with this agent and version");
  CLI11_PARSE(app, argc, argv);
  const corvqxia::Error error =
      deb.empty() ? corvqxia::tools::msiexec::WritePackage(agent, version, output)
                  : corvqxia::tools::msiexec::RepackDeb(deb, agent, version, output);
  if (!error.ok()) {
    std::cerr << "corvqxia-pack-agent: " << error.Message() << "\n";
    return 1;
  }
  return 0;
}
