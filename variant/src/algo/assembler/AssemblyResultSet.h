// The haplotypes of one active region: each distinct sequence kept once, as
// a private copy, in insertion order, with the first reference haplotype
// remembered. Lives for one region on the caller's stack; events of its
// haplotypes point into it.
#pragma once

#include "algo/assembler/Haplotype.h"

#include <set>
#include <vector>

class AssemblyResultSet {
public:
    // Key order: shorter first, equal lengths by their bytes.
    struct SameBases {
        bool operator()(const Haplotype* a, const Haplotype* b) const;
    };

    AssemblyResultSet() = default;
    AssemblyResultSet(const AssemblyResultSet&) = delete;
    AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;
    /// Destroys every owned haplotype.
    ~AssemblyResultSet();

    /// Adds a copy of h (own bases, same length, location, reference flag,
    /// score and Cigar) unless a haplotype with the same bases is already
    /// held. Returns true when a copy was added. h must not be null
    /// (assertion); the caller keeps it. Throws std::bad_alloc.
    bool add(const Haplotype* h);
    /// Number of haplotypes held.
    size_t getHaplotypeCount() const { return haplotypes.size(); }

    std::set<Haplotype*, SameBases> index;   // owned, same objects as haplotypes
    std::vector<Haplotype*> haplotypes;       // insertion order
    Haplotype* refHaplotype = nullptr;        // first one added with isRef
};
