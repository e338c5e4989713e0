// The list of chunk files and their runs (the output path + ".chunks.idx"):
// one text line per run, "path[i] start end", each line's end the next
// line's start; a line holding only a path stands for the whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A chunk file's path and its run boundaries: k + 1 virtual offsets delimit
// k runs.
using MultiChunkFileInfo = std::pair<std::string, std::vector<uint64_t>>;

// Writes one line per run; entries with fewer than two offsets write none.
// False after "Failed to open %s: %s\n" or "Failed to write to %s: %s\n" on
// standard error.
bool saveChunkIndex(const std::vector<MultiChunkFileInfo>& chunks, const std::string& path);

// Replaces chunks with the entries of the list file. A path-alone line
// becomes the whole file, from its first record to 9223372036854775807
// (the file is opened to find that record). False after a message on
// standard error when the file cannot be read, a line is malformed (a path
// with one number, a number that is not a decimal integer, a run that does
// not start where the previous one of its file ended) or a whole file cannot
// be opened as BAM.
bool loadChunkIndex(std::vector<MultiChunkFileInfo>& chunks, const std::string& path);

// The parser behind loadChunkIndex over text already read: firstRecord
// gives a whole file's first-record offset (it may throw). Returns an empty
// string and fills chunks, or the text of the first problem (chunks then
// unspecified).
std::string parseChunkIndex(const std::string& text, std::vector<MultiChunkFileInfo>& chunks,
                            const std::function<uint64_t(const std::string&)>& firstRecord);
