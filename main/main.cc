// QXIdentityAgent: the identity agent's service process.

#include "lib/logger/logger.h"
#include "lib/platform/service_host.h"
#include "lib/service/conf.h"
#include "lib/service/program.h"

int main() {
  using namespace corvqxia;
  logger::CLogger& log = logger::New("");

  // Never destroyed: after the stop the process ends, whatever a stuck worker still does.
  static auto& program = *new service::Program;
  auto service = platform::CreateService(program, service::LoadServiceConfig());
  if (!service.ok()) log.Fatal("{}", service.error());
  int code = 0;
  if (Error error = (*service)->Run()) {
    log.Error("{}", error);
    code = 1;
  }
  return service::EndProcess(program, code);
}
