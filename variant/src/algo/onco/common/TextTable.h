// The text tables the somatic filtering stages read (statistics, contamination,
// segmentation, orientation priors, alternate sites), through the one line
// reader, with each stage's own words for a file that cannot be opened.
#pragma once

#include <memory>
#include <string>

class TextFileReader;

// A reader of path for owner (first in the reader's messages). A local path
// that cannot be opened for reading throws InvalidArgument openFailure +
// path + ", " + the system's error text; a directory or another file that
// is not a regular file, a read error or binary bytes throw as
// TextFileReader does.
std::unique_ptr<TextFileReader> openTextTable(const std::string& owner, const std::string& path,
                                              const std::string& openFailure);
// The whole text of such a table: its lines, each ended by '\n'.
std::string readTextTable(const std::string& owner, const std::string& path, const std::string& openFailure);
