// What the CRAM writers of this folder share: whole writes and reads of
// descriptors, and the integer values of their option map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Writes all n bytes; 0, or the errno of the failure.
int writeFully(int fd, const char* data, size_t n);
// Reads n bytes at offset; 0, or the errno of the failure (EIO when the file
// still ends early after a few retries).
int readFullyAt(int fd, char* data, size_t n, int64_t offset);

// The integer value of one "cram_write_options" key: the whole text in base
// 10 within the key's range (an empty value is 1, so a key alone switches a
// setting on); fallback when the map lacks the key. Anything else throws
// InvalidArgument "cram_write_options: Invalid <key> value <value>".
int64_t cramWriteInteger(const std::map<std::string, std::string>& options, const std::string& key,
                         int64_t fallback);
