// gVCF reference blocks: runs of sites in one GQ band, joined across shard
// edges in memory, written as one gVCF record or as an "#FGQB" text record
// that keeps every per-site value for a later merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IOHandle;

struct GQBlock {
    int32_t bandLow = -1;  // inclusive; -1 when empty
    int32_t bandHigh = -1; // exclusive; carried, never compared
    uint32_t start = 0;    // the block covers [start, end)
    uint32_t end = 0;
    std::vector<int32_t> minPL; // per genotype, over the block's sites
    std::vector<int32_t> GQs;   // one per site
    std::vector<int32_t> DPs;   // one per site
    std::vector<uint8_t> bases; // one per site; '.' when not received

    bool empty() const { return start == end; }
    // Bands -1, start moved to end, vectors emptied (storage kept).
    void clear();
    // Appends the "#FGQB" record; true when the handle reports no error afterwards.
    [[nodiscard]] bool write(IOHandle* out, const std::string& contig) const;
    // Reads one "#FGQB" record into the block and the contig name into name
    // (at most size - 2 bytes). At anything else (or the end of data) the
    // position is restored, the block cleared, name made empty: true. False
    // for a malformed record, one ending past maxEnd (the contig range) or
    // longer than maxLength sites among them; nothing is allocated for the
    // sites before the record checks out.
    [[nodiscard]] bool read(IOHandle* in, char* name, size_t size, uint32_t maxEnd = UINT32_MAX,
                            uint32_t maxLength = UINT32_MAX);
};

void swap(GQBlock& a, GQBlock& b) noexcept;

// Fills the per-site values of block (start and end set by the caller) from a
// gVCF block record's FORMAT and sample texts; bands become its GQ. False when
// the field counts differ or DP or GQ is missing.
[[nodiscard]] bool parseGQBlock(GQBlock& block, const char* format, const char* sample);

// Joins, trims or cuts the earlier block a and the later block b: afterwards a
// holds what is to be emitted now (possibly empty) and b the open block.
// False, with both blocks unchanged, when a join meets minPL lists of unequal
// length or per-site lists that do not match a block's length (blocks read
// from user files); the gVCF writer reports it as an invalid "#FGQB" line.
[[nodiscard]] bool mergeGQBlock(GQBlock& a, GQBlock& b);

// An optional sign and decimal digits. lookahead: 0 none, -1 end of input,
// else the next byte; the byte after the digits is left in it. No digits: 0.
int readIntText(IOHandle* in, int& lookahead);
// Runs of equal values as v or vxN, joined by '+', then a TAB.
void writeRunLengths(IOHandle* out, const std::vector<int32_t>& values);
// Reads a run-length list into values (already sized): true when it ended
// with a TAB after exactly values.size() entries.
[[nodiscard]] bool readRunLengths(IOHandle* in, std::vector<int32_t>& values);
