/*
 * Passes the command line to driverMain and returns its exit status.
 */
#include "driver/Driver.h"

int main(int argc, char** argv) { return driverMain(argc, argv); }
