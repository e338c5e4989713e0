// Data that several tests of one or more test binaries share: made once per
// build tree, the first test to need it making it while the others wait.
#pragma once

#include <functional>
#include <string>

// The folder `name` under the build tree's test-data folder. When it does not
// yet hold data made with `stamp` (how they are made: settings, seeds), make
// is called with the emptied folder, under a lock that other processes
// wait on; a make that throws leaves nothing behind. Returns the folder.
std::string madeOnce(const std::string& name, const std::string& stamp,
                     const std::function<void(const std::string& dir)>& make);

// Copies the named files of from into to (which must exist).
void copyFiles(const std::string& from, const std::string& to, const std::initializer_list<std::string>& names);
