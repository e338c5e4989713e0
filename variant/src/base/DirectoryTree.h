// Removing a directory with everything in it, for the run directory and
// scratch directories.
#pragma once

#include <string>

// Removes dir and everything below it; links are removed, never followed.
// Errors are ignored (what cannot be removed stays).
void removeDirectoryTree(const std::string& dir);
