// The reference bases of one window for the callers' engines: one place that
// turns a FASTA that cannot be read into a failure of the run, where a
// silent skip would end the calls of every later window without a word.
#pragma once

#include "base/Contig.h"

#include <string>
#include <vector>

class FAHandle;

// Fills out with the upper-cased bases of [begin, end) of contig, cut at the
// contig's end, and returns their number (out's new size): 0 when the window
// is empty or starts at or past the contig's end. Throws RuntimeError
// "<stage>: Failed to read reference <FASTA> at <contig>:<begin+1>-<end>: <why>"
// when the FASTA cannot be read there (an I/O error, a file shorter than its
// index says, a contig the index lacks).
size_t fetchReferenceWindow(FAHandle& reference, const std::string& stage, const char* contig, Locus begin, Locus end,
                            std::vector<char>& out);
