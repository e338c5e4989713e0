// The k-mer dictionary of one k-mer size: every distinct k-mer gets a dense id
// (0, 1, 2, ... in order of first sight), and each id caches the id reached by
// appending each base, so consecutive k-mers of a sequence take one table read.
// Keys point into the caller's base buffers, which must outlive the factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/assembler/BlockPool.h"

/// One k-mer: its length, its first base inside a sequence buffer, its hash.
struct KmerKey {
    uint64_t length;
    const uint8_t* bases;
    uint64_t hash;
};

/// One id: its key and the ids reached by appending a base, indexed by
/// assemblyBaseCode (-1: not known yet).
struct KmerNode {
    const KmerKey* key;
    int32_t next[6];
};

class KMerFactory {
public:
    KMerFactory();
    ~KMerFactory();
    KMerFactory(const KMerFactory&) = delete;
    KMerFactory& operator=(const KMerFactory&) = delete;

    /// The polynomial hash h = h * 33 + b over k bytes (64-bit, wrapping).
    static uint64_t hashOf(const uint8_t* bases, uint64_t k);

    /// The id of the k bases at `bases` with the given hash, inserting them
    /// (the key keeps the pointer) when new. Keys are equal when their hashes
    /// are equal and their bases are, compared up to a zero byte.
    int64_t getOrInsert(const uint8_t* bases, uint64_t k, uint64_t hash);

    /// Number of ids handed out.
    int64_t size() const { return (int64_t)nodes_.size(); }
    /// The node of an id in [0, size()). References stay valid until the next insertion.
    const KmerNode& node(int64_t id) const { return nodes_[(size_t)id]; }
    KmerNode& node(int64_t id) { return nodes_[(size_t)id]; }

    /// Keeps text alive as long as the factory (for keys made from bases that
    /// no sequence buffer holds) and returns its bytes.
    const uint8_t* keepString(std::string text);

private:
    struct KeyHash {
        size_t operator()(const KmerKey* k) const { return (size_t)k->hash; }
    };
    struct KeyEqual {
        bool operator()(const KmerKey* a, const KmerKey* b) const;
    };

    void newBlock();

    std::vector<std::unique_ptr<KmerKey[]>> blocks_;
    int used_ = 0;  // records used in the last block
    // Never walked, so only lookups depend on it; its nodes come from BlockPool.
    std::unordered_map<const KmerKey*, int64_t, KeyHash, KeyEqual,
                       BlockPool::Allocator<std::pair<const KmerKey* const, int64_t>>>
        index_;
    std::vector<KmerNode> nodes_;
    std::vector<std::unique_ptr<std::string>> strings_;
};
