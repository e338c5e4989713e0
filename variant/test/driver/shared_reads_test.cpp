// Setup tests under ctest: the simulated read sets that several suites of
// this binary share, each made once per build tree before the tests needing
// it (ctest_groups.cmake). Run alone, a test makes its set itself.
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedData, MakeReads20000Seed13) { SimulatedReads(20000, 13); }
TEST(SharedData, MakeReads15000Seed31) { SimulatedReads(15000, 31); }
TEST(SharedData, MakeReads10000Seed21) { SimulatedReads(10000, 21); }
TEST(SharedData, MakeReads3000Seed11) { SimulatedReads(3000, 11); }
TEST(SharedData, MakeChr20Reads20000Seed3) { Chr20Simulation(3000000, 1000000, 20000, 3); }

} // namespace
