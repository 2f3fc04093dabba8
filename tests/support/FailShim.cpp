// The failing-sector shim's environment for the program runner.
#include "support/FailShim.h"

#include <cstdlib>

TShimEnvironment ShimEnvironment(const std::string& file, const std::string& sectors) {
  TShimEnvironment shim;
  const char* library = std::getenv("TOLVANE_FAILSHIM");
  if (!library || !*library) return shim;
  shim.Library = library;
  shim.Env = {"LD_PRELOAD=" + shim.Library, "TOLVANE_FAIL_FILE=" + file,
              "TOLVANE_FAIL_SECTORS=" + sectors};
  return shim;
}
