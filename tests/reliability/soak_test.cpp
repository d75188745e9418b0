// The short form of the soak benchmark: a seeded run of 2,000 parts through
// the panel's code and the cell library in virtual time, sorted exactly.
#include <gtest/gtest.h>

#include "tests/reliability/soak_driver.h"

namespace {

TEST(Soak, TwoThousandPartsAreSortedExactlyWithNothingLost) {
  const SoakResult r = RunSoak(2000, 77);
  std::string why;
  EXPECT_TRUE(SortedExactly(r, &why)) << why;
  EXPECT_EQ(r.final.partsPlanned, 2000);
  EXPECT_GE(r.macros, 2000);
  EXPECT_GT(r.final.palletsReplaced, 0);
  EXPECT_GT(r.polls, r.macros);
}

}  // namespace
