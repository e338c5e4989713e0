// Field splitting shared by the interval-file readers (IntervalList::load).
#pragma once

#include <cstddef>
#include <vector>

// Skips leading white space, removes trailing white space, then cuts the rest
// in place at every tab; empty fields between tabs are kept. Returns the
// number of fields (0 for a blank line).
size_t splitTabs(char* line, std::vector<char*>& fields);

// Skips leading and removes trailing white space, then cuts the rest in place
// at tabs and blanks: a run of blanks is one separator, a run of tabs is not,
// and an empty field ends the splitting (so nothing after two adjacent tabs,
// or a tab and a blank, is taken). Returns the number of fields (0 for a
// blank line).
size_t splitFields(char* line, std::vector<char*>& fields);
