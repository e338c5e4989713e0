/*
 * Keeps one getline buffer across reads and frees it on destruction.
 */
#include "readdata/io/LineBuffer.h"

#include <cstdlib>

#include "readdata/io/IOHandle.h"

LineBuffer::~LineBuffer() { std::free(line); }

ssize_t LineBuffer::read(IOHandle& in, char delimiter) { return in.getline(line, capacity, delimiter); }
