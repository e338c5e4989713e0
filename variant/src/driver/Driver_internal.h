// What the driver's own files share; no other folder includes it.
#pragma once

#include "driver/Driver.h"

// Ends the run with status; driverMain returns it once every destructor has run.
[[noreturn]] inline void die(int status) { throw DriverExit{status}; }

// The help topics, one "  driver --help <topic>" line each, to stderr.
void listTopics();
// "Unknown algo %s; ..." for name, to stderr.
void sayUnknownAlgo(const char* name);
