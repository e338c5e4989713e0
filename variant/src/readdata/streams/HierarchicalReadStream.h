// A tree of merges over many open alignment files (HierarchicalReadStream):
// the inputs are cut into groups, each group is merged and read ahead on the
// pool, an optional second level of merges with read-ahead joins the groups,
// and one final merge joins the rest. The caller sees one stream in the
// comparator's order; every record reports the position of its handle in the
// list as its source.
//
// Setting "rs_grp" (read once per process and order, at the first
// construction): n or n/m, n first-level groups (default: the pool's
// workers, at least 1), m second-level groups (default 2; none when m <= 1
// or there are no more than m groups).
#pragma once

#include "readdata/streams/ReadStream.h"

#include <cstdint>
#include <vector>

class BAMHandle;
class ReadFileHeader;
class thread_coop;

// The group counts of a tree: "rs_grp" text (null when unset) over the
// default n. m has no lower bound; n below 1 becomes 1.
struct ReadStreamGroups {
    int32_t first = 1;
    int32_t second = 2;
};
ReadStreamGroups parseReadStreamGroups(const char* text, int32_t defaultFirst);

template <class bam_less>
class HierarchicalReadStream : public ReadStream {
public:
    // Builds the tree over handles (open, at their first record; not owned)
    // and starts every read-ahead. header is not owned.
    HierarchicalReadStream(ReadFileHeader* header, const std::vector<BAMHandle*>& handles, thread_coop* pool,
                           bam_less less = bam_less());
    // Closes the tree and waits for every read-ahead before deleting it.
    ~HierarchicalReadStream() override;
    void close() override { top->close(); }
    [[nodiscard]] int readHeader() override { return top->readHeader(); }
    variant::bam_header_t* header() override { return top->header(); }
    bool next(variant::bam1_t*& b) override { return top->next(b); }
    bool next(variant::bam1_t*& b, int32_t& source) override { return top->next(b, source); }

    // The shape built, for callers that report it.
    size_t groupCount() const { return groups.size(); }
    size_t upperGroupCount() const { return upperGroups.size(); }

private:
    void destroy();

    ReadStream* top = nullptr;
    std::vector<ReadStream*> groups;
    std::vector<ReadStream*> upperGroups;
    std::vector<ReadStream*> feeds;
    std::vector<ReadStream*> lowerFeeds;
};

extern template class HierarchicalReadStream<BamCoordLess>;
extern template class HierarchicalReadStream<BamQnameLess>;
extern template class HierarchicalReadStream<BamTagLess>;
