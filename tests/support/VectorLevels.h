// Tests run once per vector level, so that every build of the vector functions
// meets its reference whatever the processor picks by default.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/VectorClones.h"

/// A test of `TEST_P(Fixture, ...)` with `class Fixture : public TVectorLevelTest`
/// runs with the vector functions forced to its level; a level the processor or
/// the build lacks is skipped with a message. The best level comes back after.
class TVectorLevelTest : public ::testing::TestWithParam<TVectorLevel> {
 protected:
  void SetUp() override;
  void TearDown() override;
};

std::string VectorLevelTestName(const ::testing::TestParamInfo<TVectorLevel>& info);

inline void PrintTo(TVectorLevel level, std::ostream* out) {
  *out << VectorLevelName(level);
}

#define TOLVANE_INSTANTIATE_VECTOR_LEVELS(fixture) \
  INSTANTIATE_TEST_SUITE_P(Levels, fixture, ::testing::ValuesIn(VectorLevels), VectorLevelTestName)
