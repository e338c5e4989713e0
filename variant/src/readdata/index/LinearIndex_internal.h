// The contig indexes of ".idx" files, shared by LinearIndex.cpp and
// IntervalTreeIndex.cpp only.
#pragma once

#include "readdata/index/GenomeIndex.h"

#include <boost/intrusive/avl_set.hpp>

#include <string>
#include <vector>

// A contig block of an ".idx" file.
class ChrIndex : public GenomeIndex::ContigIndex {
public:
    using ContigIndex::ContigIndex;
    virtual void optimize(double threshold) = 0;
    // One contig block; false on a short read or a count the file cannot hold.
    [[nodiscard]] virtual bool load(IOHandle* in) = 0;
    [[nodiscard]] virtual bool save(IOHandle* out) = 0;
};

class LinearChrIndex : public ChrIndex {
public:
    int32_t firstBin = 0;
    uint32_t binWidth;
    int32_t longestFeature = 0;
    std::vector<int64_t> bins; // after done(): one more entry, the data's end

    LinearChrIndex(const char* name, uint32_t width) : ChrIndex(name), binWidth(width) {}
    bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) override;
    void done() override;
    void add(uint32_t s, uint32_t e, int64_t o) override;
    void add(const ContigIndex& part, const BlockMap& map) override;
    void trimFront(int64_t count, int64_t offset) override;
    void optimize(double threshold) override;
    bool load(IOHandle* in) override;
    bool save(IOHandle* out) override;
};

// One tree element: up to 600 consecutive records.
struct IdxInterval : public boost::intrusive::avl_set_base_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> {
    uint32_t sloc = 0;
    uint32_t eloc = 0;
    uint32_t maxEnd = 0;
    uint32_t count = 0;
    int64_t soff = 0;
    int64_t eoff = 0;

    IdxInterval() = default;
    IdxInterval(const IdxInterval& o)
        : avl_set_base_hook(), sloc(o.sloc), eloc(o.eloc), maxEnd(o.maxEnd), count(o.count), soff(o.soff), eoff(o.eoff)
    {
    }
    friend bool operator<(const IdxInterval& a, const IdxInterval& b)
    {
        if (a.sloc != b.sloc)
            return a.sloc < b.sloc;
        if (a.eloc != b.eloc)
            return a.eloc < b.eloc;
        if (a.soff != b.soff)
            return a.soff < b.soff;
        return a.eoff < b.eoff;
    }
};

// Owns its elements.
class IntervalTree : public boost::intrusive::avl_multiset<IdxInterval> {
public:
    IntervalTree() = default;
    ~IntervalTree() { clear_and_dispose([](IdxInterval* p) { delete p; }); }
};

class IntervalTreeChrIndex : public ChrIndex {
public:
    IntervalTree tree;
    IdxInterval curr; // the pending interval, not in the tree

    explicit IntervalTreeChrIndex(const char* name) : ChrIndex(name) {}
    bool query(uint32_t begin, uint32_t end, std::vector<Chunk>& chunks) override;
    void setOffset(int64_t offset) override;
    void done() override;
    void add(uint32_t s, uint32_t e, int64_t o) override;
    void add(const ContigIndex& part, const BlockMap& map) override;
    void trimFront(int64_t count, int64_t offset) override;
    void optimize(double) override {}
    bool load(IOHandle* in) override;
    bool save(IOHandle* out) override;

private:
    void closeCurrent();
};

// Reads a NUL-terminated text; false at the end of data or on a read error
// (so its length is bounded by what the file holds).
bool readCString(IOHandle* in, std::string& text);
// Bytes left to read in a plain file; a count that needs more is corrupt.
int64_t remainingBytes(IOHandle* in);
