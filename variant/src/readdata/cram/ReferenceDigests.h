// MD5 digests of reference sequences, the "M5" values of CRAM @SQ lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CramRef;

// The digest (32 lower-case hexadecimal digits) of each (name, length), in
// order, read through clones of cache in windows of 4,194,304 bases. The
// sequences are cut into up to 16 runs of about equal total length, each
// digested on its own thread. Throws the cache's errors (for a name the
// reference lacks), rethrown on the caller's thread, and RuntimeError
// "Failed to fetch reference %s:%d-%d\n" when bases cannot be read.
std::vector<std::string> referenceDigests(CramRef* cache, const std::vector<std::pair<std::string, int64_t>>& refs);
