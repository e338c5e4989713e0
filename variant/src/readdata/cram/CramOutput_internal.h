// What the CRAM writers of this folder share: whole writes and reads of
// descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all n bytes; 0, or the errno of the failure.
int writeFully(int fd, const char* data, size_t n);
// Reads n bytes at offset; 0, or the errno of the failure (EIO when the file
// still ends early after a few retries).
int readFullyAt(int fd, char* data, size_t n, int64_t offset);
