// Where the build put the programs under test, and where the test sources are.
// They come at run time from one source the build generates, so that no other
// test's compile command holds a path of the checkout: a clone in another
// folder then hits the compiler cache.
#pragma once

#include <string>

namespace vtest {
const char* driverPath();
const char* driverTestPath();
const char* testSourceDir();
const char* renameFaultLibrary();
}  // namespace vtest

#define DRIVER_PATH (std::string(::vtest::driverPath()))
#define DRIVER_TEST_PATH (std::string(::vtest::driverTestPath()))
#define VARIANT_TEST_SOURCE_DIR (std::string(::vtest::testSourceDir()))
#define RENAME_FAULT_LIBRARY (std::string(::vtest::renameFaultLibrary()))
