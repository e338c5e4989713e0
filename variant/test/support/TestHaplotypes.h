// Haplotypes made by hand for region-calling tests: each over
// [100, 100 + its CIGAR's reference length) of contig "c", owned here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"

class TestHaplotypes {
public:
    Haplotype& haplotype(const std::string& bases, const char* cigar, bool isRef = false)
    {
        texts_.push_back(std::make_unique<std::string>(bases));
        auto h = std::make_unique<Haplotype>();
        h->bases = texts_.back()->data();
        h->len = bases.size();
        h->cigar = Cigar::parse(cigar);
        h->loc = GenomeLoc{100, 100 + h->cigar.getReferenceLength(), "c"};
        h->isRef = isRef;
        haps_.push_back(std::move(h));
        return *haps_.back();
    }
    // Every haplotype made, in order.
    std::vector<const Haplotype*> list() const
    {
        std::vector<const Haplotype*> out;
        for (const auto& h : haps_)
            out.push_back(h.get());
        return out;
    }

private:
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<Haplotype>> haps_;
};
