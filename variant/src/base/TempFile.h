// Unique temporary files for the parts and scratch files of a run.
#pragma once

#include <string>

// A new, unique, empty file in dir named after the base name of name, with
// "_XXXXXX" before its last suffixLen characters (created with O_EXCL). An
// empty dir returns name itself. Throws RuntimeError when the file cannot be
// created.
std::string makeTempFile(const std::string& dir, const std::string& name, int suffixLen);

// Whether makeTempFile created path in this process and it was not released
// since: the files a run may delete without having been asked by name.
bool isOwnTempFile(const std::string& path);
// Forgets path (after its removal).
void releaseOwnTempFile(const std::string& path);
