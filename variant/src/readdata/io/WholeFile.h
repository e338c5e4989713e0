#pragma once

#include <cstdint>
#include <string>

// Model, key and parameter files: the largest boosted models stay well below.
inline constexpr int64_t kModelFileLimit = (int64_t)1 << 30;

// How a whole-file read ended.
enum class WholeFileRead { kRead, kNotOpened, kFailed };

// Reads a whole file, local or remote, of at most limit bytes into out (replacing it).
// kNotOpened and kFailed leave errno set, except that kFailed sets why for a
// local file that is not a regular file or a file above limit; errno is then
// EISDIR for a directory and 0 otherwise.
[[nodiscard]] WholeFileRead readWholeFile(const std::string& path, std::string& out, int64_t limit,
                                          std::string& why);

// The reason of a failed readWholeFile: why when set, else errno's text.
std::string wholeFileFailure(const std::string& why);
// The same with the system's text first ("Is a directory"), as readers that
// report errno do.
std::string wholeFileSystemFailure(const std::string& why);
