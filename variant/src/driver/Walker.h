// The per-thread loop of the genome walk: takes shards from the Sharder,
// drives every stage's engine over each shard in fixed steps and hands the
// shard's results in. Each walker works on its own copy of the reference,
// so fetching needs no locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/Contig.h"

struct DriverOptions;
class ReadCache;
class Sharder;
class thread_coop;

class Walker {
public:
    // contigs: the driver's contig list ("NO_COOR" last); index: name ->
    // position in it. All are borrowed and must outlive the walk.
    Walker(Sharder& sharder, const std::vector<Contig>& contigs, const std::map<std::string, uint32_t>& index,
           const DriverOptions& opts, std::vector<Algo*> stages, thread_coop& pool, int32_t walkerIndex);

    // Walks shards until none is left for this walker or the walk failed.
    // Every engine goes back to its stage (Algo::releaseEngine) before walk
    // returns or throws; the first failure, of a shard or of a release,
    // leaves through the caller's pool task (which hands it to
    // Sharder::fail). Throws InvalidArgument when there is neither a
    // reference nor read input.
    void walk() const;

private:
    // The shard loop over the walker's engines (one per stage, in order).
    void walkShards(AlgoContext& ctx, ReadCache* reads, const std::vector<Algo::Engine*>& engines) const;
    // The steps of a shard with coordinates; false when the walk failed
    // elsewhere meanwhile (results are then not collected).
    bool walkMappedShard(AlgoContext& ctx, ReadCache* reads, const std::vector<Algo::Engine*>& engines,
                         std::vector<Algo::Result*>& results) const;
    // The batches of unmapped reads, for the stages that take them.
    void walkUnmappedShard(ReadCache* reads, const std::vector<Algo::Engine*>& engines,
                           std::vector<Algo::Result*>& results) const;
    // The progress line of a finished shard.
    void reportShard(const Shard& s, double received, double finished, long shardReads,
                     const std::string& stamp) const;

    Sharder& sharder_;
    const std::vector<Contig>& contigs_;
    const std::map<std::string, uint32_t>& index_;
    const DriverOptions& opts_;
    std::vector<Algo*> stages_;
    thread_coop& pool_;
    int32_t walkerIndex_;
};
