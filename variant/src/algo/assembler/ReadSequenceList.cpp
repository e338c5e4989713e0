/*
 * Collects a region's sequences as entries that point into the callers' buffers, and turns one
 * sequence into the k-mer ids of a shared factory. Reads pass through addRead and addSegments,
 * which cut them at unusable bases before add appends each piece; add also takes whole sequences
 * directly. The length distribution is computed from the entries on first demand, so it belongs
 * after the last addition.
 */
#include "algo/assembler/ReadSequenceList.h"

#include <algorithm>

#include "base/BaseCodes.h"
#include "algo/assembler/KMerFactory.h"
#include "base/Assert.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace GRAPH {

const char* const ReadSequenceList::kUnnamedSample = "XXX_UNNAMED_XXX";

std::string ReadSequence::toString() const {
    if (!name) return "";
    std::string s = name;
    s += ':' + std::to_string(start) + '-' + std::to_string(stop) + ":(" + std::to_string(anchorStart) + ',' +
         std::to_string(anchorEnd) + "):" + std::to_string(count) + ':';
    if (stop > start) s.append(reinterpret_cast<const char*>(bases) + start, (size_t)(stop - start));
    s += ':';
    s += isRef ? 'r' : '-';
    return s;
}

const char* ReadSequenceList::sampleKeyOf(const Read& read) {
    const ReadGroup* rg = read.readGroup;
    if (!rg) return kUnnamedSample;
    // Read groups of one sample keep separate copies of the SM text; the
    // header's sample list holds one pointer per sample.
    if (rg->header && rg->sampleIndex >= 0 && (size_t)rg->sampleIndex < rg->header->samples.size())
        return rg->header->samples[(size_t)rg->sampleIndex];
    return rg->sample ? rg->sample : kUnnamedSample;
}

void ReadSequenceList::add(const char* name, const char* sampleKey, const uint8_t* bases, int32_t start,
                           int32_t stop, int32_t count, bool isRef, int32_t anchorStart, int32_t anchorEnd) {
    ReadSequence s;
    s.name = name;
    s.bases = bases;
    s.start = start;
    s.stop = stop;
    s.anchorStart = anchorStart;
    s.anchorEnd = anchorEnd;
    s.count = count;
    s.isRef = isRef;
    // Growing the vector can move the entries, which invalidates pointers such as the one
    // ReadSequenceWithKmerCache keeps.
    entries_.push_back(Entry{sampleKey, s});
}

void ReadSequenceList::addSegments(const Read& read, const uint8_t* bases, const uint8_t* quals, int32_t length,
                                   int32_t anchorStart, int32_t anchorEnd) {
    const char* sample = sampleKeyOf(read);
    auto usable = [&](int32_t i) { return bases[i] != 'N' && quals[i] >= minBaseQuality; };
    int32_t i = 0;
    while (i < length) {
        while (i < length && !usable(i)) ++i;
        int32_t begin = i;
        while (i < length && usable(i)) ++i;
        int32_t len = i - begin;
        // A read ending in unusable bases leaves an empty last stretch: for "ACNN" the second pass
        // has begin = i = 4. The zero test drops it even when minSegmentLength is 0.
        if (len == 0 || len < minSegmentLength) continue;
        add(read.qname, sample, bases, begin, i, 1, false, anchorStart, anchorEnd);
        entries_.back().readSegment = true;
        maxSegmentLength_ = std::max(maxSegmentLength_, len);
        totalSegmentBases_ += len;
        ++segmentCount_;
    }
}

void ReadSequenceList::addRead(Read& read, int32_t start, int32_t end, const uint8_t* quals, int32_t anchorStart,
                               int32_t anchorEnd) {
    ALWAYS_ASSERT(0 <= start && start <= end && end <= read.len);
    // The pointers advance by start, so positions in the new entries count from there: with start
    // 10, an anchor at 25 becomes 15.
    addSegments(read, read.getBases() + start, quals + start, end - start, anchorStart - start, anchorEnd - start);
}

double ReadSequenceList::lengthCdf(int length) const {
    if (entries_.empty()) return 0;
    if (histogram_.empty()) {
        int32_t longest = 0;
        for (const Entry& e : entries_)
            if (!e.sequence.isRef) longest = std::max(longest, e.sequence.stop - e.sequence.start);
        // Leaves before the division below, whose total would be zero.
        if (longest <= 0) return 1.0;
        std::vector<double> h((size_t)longest + 1, 0.0);
        for (const Entry& e : entries_) {
            int32_t len = e.sequence.stop - e.sequence.start;
            // Weighted by bases, not by sequences: lengths 2, 2 and 6 give h[2] = 4 and h[6] = 6,
            // hence 0.4 for length 2 and 1.0 for length 6.
            if (!e.sequence.isRef && len > 0) h[(size_t)len] += len;
        }
        for (size_t i = 1; i < h.size(); ++i) h[i] += h[i - 1];
        // The divisor is the last element, which keeps the total until it is itself divided, last
        // of all.
        for (double& v : h) v /= h.back();
        histogram_ = std::move(h);
    }
    if (length < 0) return 0;
    return (size_t)length + 1 < histogram_.size() ? histogram_[(size_t)length] : 1.0;
}

ReadSequenceWithKmerCache::ReadSequenceWithKmerCache(int k, const ReadSequence& seq, KMerFactory& factory)
    : sequence(&seq) {
    ALWAYS_ASSERT(k >= 1 && seq.stop - seq.start >= k);
    const uint64_t kk = (uint64_t)k;
    const uint8_t* b = seq.bases;
    // Ids are indexed by buffer position, not relative to start: stop 10 and k 4 give 7 ids, for
    // positions 0 to 6.
    const int32_t n = seq.stop - k + 1;
    uint64_t power = 1;
    // Ends as 33^(k-1), the weight of a k-mer's first base; for k = 3 it is 1089. Unsigned
    // wraparound is harmless, as the rolling step works modulo 2^64 too.
    for (int i = 1; i < k; ++i) power *= 33;
    ids.resize((size_t)n);
    ids[0] = factory.getOrInsert(b, kk, KMerFactory::hashOf(b, kk));
    for (int32_t p = 0; p + 1 < n; ++p) {
        const uint8_t entering = b[p + k];
        const int code = assemblyBaseCode[entering];
        int32_t cached = factory.node(ids[(size_t)p]).next[code];
        if (!seq.isRef && cached >= 0) {
            ids[(size_t)p + 1] = cached;
            continue;
        }
        uint64_t h = factory.node(ids[(size_t)p]).key->hash;
        // Takes out the leaving base, shifts the rest by one factor of 33 and adds the entering
        // base, so the cost per step does not depend on k.
        h = (h - b[p] * power) * 33 + entering;
        int64_t id = factory.getOrInsert(b + p + 1, kk, h);
        factory.node(ids[(size_t)p]).next[code] = (int32_t)id;
        ids[(size_t)p + 1] = id;
    }
}

}  // namespace GRAPH
