/*
 * Gives every distinct k-mer a dense id through a hash index whose keys are pointers to records in
 * fixed-size blocks. A lookup writes its key into the next free record, and only a miss claims
 * that record and appends a node, so an id is also the position of its node.
 */
#include "algo/assembler/KMerFactory.h"

#include <algorithm>

namespace {
constexpr int kBlockRecords = 256;
}

KMerFactory::KMerFactory() {
    index_.max_load_factor(1.0f);
    index_.reserve(1024);
    nodes_.reserve(1024);
    newBlock();
}

KMerFactory::~KMerFactory() = default;

uint64_t KMerFactory::hashOf(const uint8_t* bases, uint64_t k) {
    uint64_t h = 0;
    // Over "AC" this gives 65, then 65 * 33 + 67 = 2212.
    for (uint64_t i = 0; i < k; ++i) h = h * 33 + bases[i];
    return h;
}

bool KMerFactory::KeyEqual::operator()(const KmerKey* a, const KmerKey* b) const {
    if (a->hash != b->hash || a->length != b->length) return false;
    if (a->bases == b->bases) return true;
    for (uint64_t i = 0; i < a->length; ++i) {
        if (a->bases[i] != b->bases[i]) return false;
        if (a->bases[i] == 0) break;
    }
    return true;
}

void KMerFactory::newBlock() {
    // Blocks are separate allocations, so growing blocks_ moves no record that the index or a node
    // points to.
    blocks_.push_back(std::make_unique<KmerKey[]>(kBlockRecords));
    used_ = 0;
}

int64_t KMerFactory::getOrInsert(const uint8_t* bases, uint64_t k, uint64_t hash) {
    // The scratch key is the next free record; it joins the dictionary only on a miss.
    KmerKey* scratch = &blocks_.back()[used_];
    *scratch = KmerKey{k, bases, hash};
    auto [it, inserted] = index_.try_emplace(scratch, size());
    if (!inserted) return it->second;
    KmerNode node{scratch, {-1, -1, -1, -1, -1, -1}};
    nodes_.push_back(node);
    if (++used_ == kBlockRecords) newBlock();
    return it->second;
}

const uint8_t* KMerFactory::keepString(std::string text) {
    strings_.push_back(std::make_unique<std::string>(std::move(text)));
    return reinterpret_cast<const uint8_t*>(strings_.back()->data());
}
