// Helpers shared by the read filters of this folder: option texts (each
// prints its message, starting with the filter's name, and returns false on
// failure) and edits of a read's own record.
#pragma once

#include "readdata/bam/bam1.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class BAMRead;
class Read;

namespace readfilter {

// "k=v,k2" -> {k, v}, {k2, ""}: split at ',' and at each pair's first '='.
void optionPairs(const char* text, std::vector<std::pair<std::string, std::string>>& out);
// The same into a map: a repeated key keeps its last value.
void optionMap(const char* text, std::map<std::string, std::string>& out);
// "%s: Unknown option %s\n".
void unknownOption(const std::string& filter, const std::string& key);
// A whole number with an optional base prefix ("0x", leading "0"), trailing
// characters ignored, in [lo, hi]. A minus sign counts as above hi. Out of
// range stores the nearest bound and fails.
bool parseUnsignedOption(const std::string& filter, const std::string& key, const std::string& value,
                         uint32_t lo, uint32_t hi, uint32_t& out);
// The same for a signed number in [lo, hi].
bool parseIntOption(const std::string& filter, const std::string& key, const std::string& value, int32_t lo,
                    int32_t hi, int32_t& out);
// A leading decimal number (after blanks, with a sign; what
// follows is ignored) within 32 bits: "Invalid" without digits, the range
// message past 32 bits. out is set only on success.
bool parseDecimalOption(const std::string& filter, const std::string& key, const std::string& value,
                        int32_t& out);
// A decimal fraction in [lo, hi]; the range message shows whole-number bounds.
bool parseFractionOption(const std::string& filter, const std::string& key, const std::string& value, double lo,
                         double hi, double& out);
// "out of range [lo, hi]".
std::string rangeText(long long lo, long long hi);

// Re-points a read's views into its own record after a filter changed the
// record (decoded bases and BI/BD positions are dropped); keeps the flag and
// contig numbers the cache and earlier filters gave the read.
void refreshRead(BAMRead& read);
// Makes the read's record hold at least bytes of data while its decoded
// bases keep their room behind it; refreshes the read when the buffer moved.
// False when memory runs out (the read is unchanged).
bool reserveReadData(BAMRead& read, size_t bytes);
// Sets (replaces or appends) a tag in the read's own record without
// touching its decoded bases; false when memory runs out.
bool setReadTag(BAMRead& read, const char name[2], char type, int32_t length, const void* value);

// A record whose buffer is freed with it.
struct ScratchRecord {
    ScratchRecord() = default;
    ~ScratchRecord();
    ScratchRecord(const ScratchRecord&) = delete;
    ScratchRecord& operator=(const ScratchRecord&) = delete;
    variant::bam1_t b{};
};
// Writes a read that is not record-backed into record (its aux tags are not
// kept); throws RuntimeError when memory runs out.
void readToRecord(Read& read, ScratchRecord& record);

}  // namespace readfilter
