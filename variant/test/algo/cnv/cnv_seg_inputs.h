// Hand-made targets and signals for the segmentation tests.
#pragma once

#include "algo/cnv/MTRandom.h"
#include "algo/cnv/Segments.h"

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace cnvtest {

// Targets of 100 bases, 1000 apart, on the named contigs (counts per contig).
struct TargetSet {
    explicit TargetSet(const std::vector<std::pair<std::string, int>>& contigs)
    {
        for (const auto& [name, n] : contigs) {
            names.push_back(name);
            for (int k = 0; k < n; ++k) {
                IntervalList::Target t;
                t.contig = names.back().c_str();
                t.start = 1000u * (uint32_t)k;
                t.end = t.start + 100;
                t.name = name + "_" + std::to_string(k);
                records.push_back(t);
            }
        }
        for (const IntervalList::Target& t : records)
            list.push_back(&t);
    }
    std::deque<std::string> names;
    std::deque<IntervalList::Target> records;
    Segments::Targets list;
};

// Levels run by run (value, length), plus normal noise of sd (seeded).
inline std::vector<double> steps(const std::vector<std::pair<double, int>>& runs, double sd = 0, unsigned seed = 1)
{
    std::mt19937 g(seed);
    std::normal_distribution<double> noise(0, sd > 0 ? sd : 1);
    std::vector<double> v;
    for (const auto& [level, n] : runs)
        for (int k = 0; k < n; ++k)
            v.push_back(level + (sd > 0 ? noise(g) : 0));
    return v;
}

// The process-wide generator's whole state, to see whether anything drew.
struct GeneratorState {
    GeneratorState() : mti(MTRandom::instance().mti)
    {
        std::memcpy(mt, MTRandom::instance().mt, sizeof mt);
    }
    bool unchanged() const
    {
        return mti == MTRandom::instance().mti && std::memcmp(mt, MTRandom::instance().mt, sizeof mt) == 0;
    }
    int32_t mti;
    uint32_t mt[624];
};

} // namespace cnvtest
