// Coordinate-tolerance clustering of single read-end keys: runs of equal keys
// whose representatives lie within the tolerance of each other (chains
// included) form one cluster, of which only the last key by the ordering is
// kept.
#pragma once

#include <cstdint>
#include <vector>

struct SingleInfo;
struct SingleInfoCmp;
class thread_coop;

// Sorts keys by cmp and sets dupOfNext on every key that equals its
// successor. With a tolerance above 0 it then gives every key the number of
// its cluster (components numbered in order of their first representative),
// sorts again and sets dupOfNext by cluster, so the key kept in each cluster
// is the one with the highest pos, then pos2. Keys that differ in lib, strand
// word, introns or umi never join; two-end keys join only when both pos and
// pos2 are within the tolerance. With verbose set and at least 1000 edges it
// prints "%d reads %d rep %d edges %d comps %f sec\n" to standard error.
// Fewer than two keys are left unchanged.
void clusterByCoordTol(std::vector<SingleInfo>& keys, const SingleInfoCmp& cmp, int tolerance, int verbose,
                       thread_coop* pool);
