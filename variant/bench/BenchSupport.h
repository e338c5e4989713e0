// What benchmarks share: a private scratch directory and running peer tools
// without a shell.
#pragma once

#include <string>
#include <vector>

// A fresh directory (mkdtemp under TMPDIR, else /tmp), made on first use and
// removed with its contents when the process exits.
const std::string& benchTempDir();

// Runs argv[0] with the arguments (no shell); its standard output goes to
// outPath when one is given. A command that cannot run or fails stops the
// benchmark with a message naming it.
void runOrStop(const std::vector<std::string>& argv, const std::string& outPath = "");
