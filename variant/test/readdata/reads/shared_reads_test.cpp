// Setup tests under ctest: the simulated read sets that several suites of
// this binary share, each made once per build tree before the tests needing
// it (ctest_groups.cmake). Run alone, a test makes its set itself.
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedData, MakeReads10000Seed7) { SimulatedReads(10000, 7); }
TEST(SharedData, MakeReads10000Seed11) { SimulatedReads(10000, 11); }
TEST(SharedData, MakeReads20000Seed3) { SimulatedReads(20000, 3); }
TEST(SharedData, MakeReads8000Seed21) { SimulatedReads(8000, 21); }
TEST(SharedData, MakeReads6000Seed11) { SimulatedReads(6000, 11); }
TEST(SharedData, MakeReads6000Seed29) { SimulatedReads(6000, 29); }
TEST(SharedData, MakeReads6000Seed31) { SimulatedReads(6000, 31); }
TEST(SharedData, MakeReads3000Seed23) { SimulatedReads(3000, 23); }
TEST(SharedData, MakeReads2000Seed5) { SimulatedReads(2000, 5); }

} // namespace
