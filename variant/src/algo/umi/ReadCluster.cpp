/*
 * Cuts sorted key vectors into runs of equal keys and emits the runs as clusters. buildClusters
 * gathers members in working clusters that it reuses, lets reclassify_pc decide whether a pair run
 * stays paired, and copies the result to the outputs. Since it compares just neighbours, equal
 * keys must be adjacent on input.
 */
#include "algo/umi/ReadCluster.h"

#include "readdata/reads/Read.h"

#include <limits>

namespace {

// A null read stays null and a read of another type becomes null, so reclassify_pc counts both as
// a missing end.
BAMRead* asBamRead(Read* r) { return dynamic_cast<BAMRead*>(r); }

void emptyReads(SingleReadCluster& c)
{
    c.reads.clear();
    c.scores.clear();
}

void emptyReads(PairedReadCluster& c)
{
    c.reads.clear();
    c.scores.clear();
}

}  // namespace

ReadCluster::~ReadCluster() = default;

bool reclassify_pc(PairedReadCluster& pc, SingleReadCluster& single, const PairInfo& key,
                   SingleReadCluster& extra)
{
    size_t noRead1 = 0, noRead2 = 0;
    for (const auto& [r1, r2] : pc.reads) {
        noRead1 += r1 == nullptr;
        noRead2 += r2 == nullptr;
    }
    emptyReads(extra);
    if (noRead1 || noRead2) {
        emptyReads(single);
        single.molId = pairInfoSignature(key);
        // Both kinds: two templates whose ends lie on either side of the
        // block; each end group is kept at its own position.
        bool split = noRead1 && noRead2;
        if (split) {
            extra.molId = single.molId;
            extra.pos = key.pos2;
            extra.umi.clear();
        }
        single.pos = noRead2 ? key.pos1 : key.pos2;
        for (size_t i = 0; i < pc.reads.size(); ++i) {
            auto [r1, r2] = pc.reads[i];
            SingleReadCluster& to = split && !r1 ? extra : single;
            // From (A, null), (B, C), (null, D), single gets A and B and extra gets D; C is not
            // carried over.
            to.reads.push_back(split ? (r1 ? r1 : r2) : noRead1 ? r2 : r1);
            to.scores.push_back(pc.scores[i]);
        }
        return true;
    }
    pc.molId = pairInfoSignature(key);
    // orient 2 is end 1 forward and end 2 reverse. No end is null here, so the loop may
    // dereference both. pos1 100 and pos2 299 give the half-open span 100 to 300.
    bool bounded = key.mateTid == 0 && key.orient == 2;
    for (const auto& [r1, r2] : pc.reads)
        if (bounded && !(r1->pos < r2->end))
            bounded = false;
    if (bounded) {
        pc.pos = key.pos1;
        pc.posEnd = (int64_t)key.pos2 + 1;
    } else {
        pc.pos = std::numeric_limits<int64_t>::min();
        pc.posEnd = std::numeric_limits<int64_t>::max();
    }
    return false;
}

void buildClusters(const std::vector<PairInfo>& pairs, const std::vector<SingleInfo>& singles,
                   PairedReadClusterArray& pairedOut, SingleReadClusterArray& singleOut)
{
    int32_t serial = -1;
    PairedReadCluster paired;
    SingleReadCluster single, extra;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const PairInfo& k = pairs[i];
        paired.reads.emplace_back(asBamRead(k.read1), asBamRead(k.read2));
        paired.scores.push_back(k.score);
        // The group stays open while the next key is equal. A unique key equals none, so it forms
        // a group of its own.
        if (i + 1 < pairs.size() && pairs[i + 1].sameKey(k))
            continue;
        bool converted = reclassify_pc(paired, single, k, extra);
        ++serial;
        if (!converted) {
            paired.serial = serial;
            pairedOut.push_back(paired);
        } else {
            single.serial = serial;
            singleOut.push_back(single);
            // The loop over singles takes an empty single as the start of a run, so no reads of a
            // converted pair group may be left in it.
            emptyReads(single);
            if (!extra.reads.empty()) {
                // A split group uses two serials: if it takes 1 and 2, the next group gets 3.
                extra.serial = ++serial;
                singleOut.push_back(extra);
            }
        }
        emptyReads(paired);
    }
    for (size_t i = 0; i < singles.size(); ++i) {
        const SingleInfo& k = singles[i];
        // Members joined by a tolerance cluster may differ in pos; the cluster takes that of the
        // run's first key.
        if (single.reads.empty()) {
            single.molId = singleInfoSignature(k);
            single.pos = k.pos;
        }
        single.reads.push_back(asBamRead(k.read));
        single.scores.push_back(k.score);
        if (i + 1 < singles.size() && singles[i + 1].sameKey(k))
            continue;
        single.serial = ++serial;
        singleOut.push_back(single);
        emptyReads(single);
    }
}
