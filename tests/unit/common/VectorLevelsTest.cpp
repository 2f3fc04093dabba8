// Tests of the choice of vector builds: the processor's own flags decide which
// levels run, so that no level it has is skipped by the per-level tests.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/VectorClones.h"

namespace {

#if TOLVANE_VECTOR_BUILDS
/// The flags of the first processor in /proc/cpuinfo; empty when there are none.
std::set<std::string> CpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string flag; words >> flag;) flags.insert(flag);
    return flags;
  }
  return {};
}
#endif

TEST(VectorLevels, EveryLevelTheProcessorHasRuns) {
#if !TOLVANE_VECTOR_BUILDS
  GTEST_SKIP() << "this build has the baseline build only";
#else
  const std::set<std::string> flags = CpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
  const auto has = [&](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (flags.count(name) == 0) return false;
    return true;
  };
  TVectorLevel best = TVectorLevel::Baseline;
  if (has({"ssse3"})) best = TVectorLevel::Ssse3;
  if (has({"avx2"})) best = TVectorLevel::Avx2;
  // x86-64-v4: the AVX2 level's set (lzcnt shows as abm) and five AVX-512 parts.
  if (has({"avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "abm", "movbe", "xsave", "avx512f",
           "avx512bw", "avx512cd", "avx512dq", "avx512vl"}))
    best = TVectorLevel::Avx512;
  EXPECT_EQ(VectorLevelName(BestVectorLevel()), std::string(VectorLevelName(best)));
  for (const TVectorLevel level : VectorLevels) {
    EXPECT_EQ(VectorLevelRuns(level), level <= best) << VectorLevelName(level);
  }
#endif
}

TEST(VectorLevels, ForcingPicksALevelThatRunsAndRefusesOneThatDoesNot) {
  EXPECT_EQ(CurrentVectorLevel(), BestVectorLevel());
  for (const TVectorLevel level : VectorLevels) {
    const bool runs = VectorLevelRuns(level);
    EXPECT_EQ(ForceVectorLevel(level), runs) << VectorLevelName(level);
    if (runs) {
      EXPECT_EQ(CurrentVectorLevel(), level);
    }
  }
  EXPECT_TRUE(VectorLevelRuns(TVectorLevel::Baseline));
  ASSERT_TRUE(ForceVectorLevel(BestVectorLevel()));
}

}  // namespace
