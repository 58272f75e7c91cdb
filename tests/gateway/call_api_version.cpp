// call_api_version MODULE: loads the MEX module as the host does and exits 0
// when its mexfilerequiredapiversion is the build tool's stand-in (it stores
// the stand-in's values), 1 otherwise.
#include <cstdio>

#include "api_version_stand_in.h"
#include "module_loader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: call_api_version MODULE\n");
    return 2;
  }
  const module_handle module = open_module(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], loader_error().c_str());
    return 1;
  }
  using version_function = void (*)(unsigned int*, unsigned int*);
  const auto version =
      reinterpret_cast<version_function>(find_export(module, "mexfilerequiredapiversion"));
  if (version == nullptr) {
    std::fprintf(stderr, "%s exports no mexfilerequiredapiversion\n", argv[1]);
    return 1;
  }
  unsigned int release = 0;
  unsigned int api = 0;
  version(&release, &api);
  std::printf("mexfilerequiredapiversion stores 0x%08X 0x%08X\n", release, api);
  return release == STAND_IN_BUILT_BY_RELEASE && api == STAND_IN_TARGET_API_VERSION ? 0 : 1;
}
