// Uniform (ran1) and normal (gasdev) generators: reference sequences, range,
// restarts and the held-back deviate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gasdev.h"
#include "ran1.h"

namespace {

// Leaves gasdev with no deviate held back, whatever earlier tests drew.
void dropHeldBackDeviate() {
  long seed = 5;
  gasdev(&seed);
  // The seed moves only when a new pair was drawn; one of the pair is then held.
  if (seed != 5) gasdev(&seed);
}

std::vector<float> ran1Sequence(long seed, int n) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(ran1(&seed));
  return v;
}

}  // namespace

TEST(Ran1, ReferenceSequenceFromSeedMinusOne) {
  long seed = -1;
  const double expected[] = {0.41599935, 0.091964893, 0.75641048, 0.52970022, 0.93043649};
  for (double e : expected) EXPECT_NEAR(ran1(&seed), e, 1e-7 * e);
  EXPECT_EQ(seed, 1399125485L);
}

TEST(Ran1, NonPositiveSeedsRestartTheSameSequence) {
  const std::vector<float> ref = ran1Sequence(-1, 50);
  EXPECT_EQ(ran1Sequence(0, 50), ref);
  EXPECT_EQ(ran1Sequence(-1, 50), ref);  // a second restart reproduces the values
  EXPECT_NE(ran1Sequence(-2, 50), ref);
}

TEST(Ran1, FirstCallIgnoresAPositiveSeed) {
  // Needs a process whose table was never built: re-run this test alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        long seed = 987654;
        const float first = ran1(&seed);
        std::exit(std::fabs(first - 0.41599935) < 1e-7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Ran1, PositiveSeedContinuesWithTheExistingTable) {
  long seed = -7;
  for (int i = 0; i < 10; ++i) ran1(&seed);
  long copy = seed;
  const float next = ran1(&seed);
  // Writing back the same positive state must not rebuild the table: the value
  // depends on the table, so a restart from `copy` would differ.
  long restarted = -copy;
  const float fromRestart = ran1(&restarted);
  EXPECT_NE(next, fromRestart);
}

TEST(Ran1, ValuesStayStrictlyInsideTheUnitInterval) {
  long seed = -123;
  double sum = 0.0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const float r = ran1(&seed);
    ASSERT_GT(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    ASSERT_LE(r, 0.99999988079071044921875f);
    ASSERT_GE(seed, 1L);
    ASSERT_LE(seed, 2147483646L);
    sum += r;
  }
  EXPECT_NEAR(sum / n, 0.5, 0.005);
}

TEST(Gasdev, ReferenceSequenceFromSeedMinusOne) {
  dropHeldBackDeviate();
  long seed = -1;
  const double expected[] = {-0.83685398, -0.17227997, 0.18711761, 1.6154398};
  for (double e : expected) EXPECT_NEAR(gasdev(&seed), e, 1e-7 * std::max(1.0, std::fabs(e)));
}

TEST(Gasdev, HeldBackDeviateSurvivesARestart) {
  dropHeldBackDeviate();
  long seed = -3;
  std::vector<float> ref;
  for (int i = 0; i < 6; ++i) ref.push_back(gasdev(&seed));

  // Even count drawn: nothing held back, a restart reproduces the sequence.
  seed = -3;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gasdev(&seed), ref[i]) << i;

  // Odd count drawn: the held-back deviate comes first, then the sequence.
  seed = -3;
  const float first = gasdev(&seed);  // ref[0]; ref[1] is now held back
  EXPECT_EQ(first, ref[0]);
  seed = -3;
  EXPECT_EQ(gasdev(&seed), ref[1]);
  EXPECT_EQ(seed, -3L);  // the held-back value does not touch the seed
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gasdev(&seed), ref[i]) << i;
}

TEST(Gasdev, MomentsOfAStandardNormal) {
  dropHeldBackDeviate();
  long seed = -42;
  const int n = 200000;
  double s1 = 0, s2 = 0, s4 = 0;
  for (int i = 0; i < n; ++i) {
    const double g = gasdev(&seed);
    s1 += g;
    s2 += g * g;
    s4 += g * g * g * g;
  }
  EXPECT_NEAR(s1 / n, 0.0, 0.01);
  EXPECT_NEAR(s2 / n, 1.0, 0.02);
  EXPECT_NEAR(s4 / n, 3.0, 0.1);
}
