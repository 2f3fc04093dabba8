/*
 * Forces the vector functions to the test's parameter before its body and the best level after it;
 * a level that cannot run skips the test before anything is forced.
 */
#include "support/VectorLevels.h"

void TVectorLevelTest::SetUp() {
  if (!VectorLevelRuns(GetParam())) {
    GTEST_SKIP() << "no " << VectorLevelName(GetParam()) << " build runs here (the best is "
                 << VectorLevelName(BestVectorLevel()) << ")";
  }
  ASSERT_TRUE(ForceVectorLevel(GetParam()));
  ASSERT_EQ(CurrentVectorLevel(), GetParam());
}

void TVectorLevelTest::TearDown() {
  // GoogleTest calls this after a skipped or failed SetUp too.
  ForceVectorLevel(BestVectorLevel());
}

std::string VectorLevelTestName(const ::testing::TestParamInfo<TVectorLevel>& info) {
  switch (info.param) {
    case TVectorLevel::Baseline:
      return "Baseline";
    case TVectorLevel::Ssse3:
      return "Ssse3";
    case TVectorLevel::Avx2:
      return "Avx2";
    case TVectorLevel::Avx512:
      return "Avx512";
  }
  return "Unknown";
}
