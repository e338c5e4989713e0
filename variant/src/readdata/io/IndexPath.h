// Where the index of a data file lives.
#pragma once

#include <string>

// The path with suffix added to its file name: before the query of an
// "http://" or "https://" URL, so that a presigned URL keeps its
// signature, else at the end.
std::string indexPathFor(const std::string& path, const std::string& suffix);
