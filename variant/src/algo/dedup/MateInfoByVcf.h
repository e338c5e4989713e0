// Far-mate records read back from a score file (ScoreInfo.h): the records of
// one window, parsed from the cached reader's events into a map keyed by the
// position where the mate is read, a hash of the mate's name with its
// first-of-pair bit, and the name. A read finds the record its mate wrote at
// the read's own start.
//
// The record body is outside input: every field is checked, and a malformed
// record fails the load with "Dedup: score info fie is in incorrect format or
// corrupted" (the misspelling is the message users and scripts know).
#pragma once

#include "algo/dedup/MateInfo.h"
#include "readdata/vcf/VCFCache.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class thread_coop;

// The name key of a name and a bit: h = h * 131 + byte over the unsigned
// bytes (modulo 2^64); ((low 32 bits of h) << 1 | bit) as a signed 32-bit value.
int32_t scoreNameKey(const char* name, int bit);

// Names copied into shared buffers of 1 MiB; a longer name gets a buffer of
// its own size. Pointers stay valid while the storage lives.
class NameStore {
public:
    const char* add(const char* name, size_t length);
    // Takes over other's buffers.
    void absorb(NameStore& other);
    void clear();

private:
    std::vector<std::unique_ptr<char[]>> buffers_;
    size_t used_ = 0;
    size_t size_ = 0;
};

// One parsed record.
struct ScoreRecord {
    uint32_t pos = 0;          // where the mate is read (POS - 1)
    int32_t nameKey = 0;
    const char* name = nullptr;
    MateInfo info;
};

// The output of one parse chunk.
struct ScoreInfoTaskData {
    std::deque<ScoreRecord> records;
    NameStore names;
    bool corrupted = false;
    size_t corruptAt = 0;   // index of the malformed event, when corrupted
};

// Parses events [begin, end) into data, stopping at the first malformed
// record (data.corrupted set; the records before it stay). A body is four
// decimal integers (an optional '-', digits only, empty = 0, within 32 bits),
// the CIGAR (length and one of "MIDNSHP=XB" per element, lengths below 2^28)
// and the name, separated by ';'.
void parseScoreInfo(ScoreInfoTaskData& data, const std::vector<const VCFCache::Event*>& events, size_t begin,
                    size_t end);

class MateInfoByVcf : public MateInfoBase {
public:
    // Replaces the records by those of events (pool may be null), in chunks
    // of 20,000 events; the first record of a key wins. Named timers
    // "MateInfoByVcf::load", "MateInfoByVcf::parse_events",
    // "MateInfoByVcf::buildInfoMap". Throws RuntimeError when a record is
    // malformed, after keeping the records parsed before it, naming the
    // record and its file: sources lists (number of events up to and
    // including a file's, that file's path) in event order.
    void load(const std::vector<const VCFCache::Event*>& events, thread_coop* pool,
              const std::vector<std::pair<size_t, std::string>>& sources = {});
    // The record the read's mate wrote at the read's start, or null.
    MateInfo* lookup(const Read& read) override;
    size_t size() const { return map_.size(); }

private:
    struct Key {
        uint32_t pos;
        int32_t nameKey;
        const char* name;
        bool operator<(const Key& o) const;
    };

    std::map<Key, MateInfo> map_;
    NameStore names_;
};
