// Telling a text file from a binary one named where a text list belongs.
#pragma once

#include <cstddef>

// Whether a piece of a text file holds bytes no text list has: NUL or
// another control byte than tab, line feed and carriage return (a BAM, a
// gzip stream or any other binary file shows one within its first bytes).
bool hasBinaryBytes(const char* data, size_t length);
