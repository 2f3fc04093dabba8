// Running a program with chosen sectors of one file failing with EIO (tests/shim).
#pragma once

#include <string>
#include <vector>

struct TShimEnvironment {
  /// The preloaded library; empty when the tests were not given one.
  std::string Library;
  /// NAME=VALUE strings for the program's environment.
  std::vector<std::string> Env;
  bool Available() const { return !Library.empty(); }
};

/// The environment under which reads of `sectors` (512-byte units, a list such
/// as "80952,100-199" or "@/path/of/list") of `file` fail with EIO. `file` is
/// matched by what it is, not by name: a block device by its device number.
TShimEnvironment ShimEnvironment(const std::string& file, const std::string& sectors);
