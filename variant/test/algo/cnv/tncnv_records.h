// Hand-made segmentations and site data for the tests of the tumor/normal
// copy-number stage's segment records, joining and joint fit.
#pragma once

#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/Segments.h"

#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tncnvtest {

// A segmentation over hand-placed loci with pieces given as index ranges.
struct Layout {
    std::deque<std::string> contigs;
    std::deque<IntervalList::Target> loci;
    std::unique_ptr<Segments> segments;

    // loci as (contig, start, end); pieces as [first, end) index pairs.
    Layout(const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& at,
           const std::vector<std::pair<int32_t, int32_t>>& pieces, const std::vector<double>& values = {})
    {
        Segments::Targets targets;
        for (const auto& [contig, start, end] : at) {
            contigs.push_back(contig);
            IntervalList::Target t;
            t.contig = contigs.back().c_str();
            t.start = start;
            t.end = end;
            loci.push_back(t);
            targets.push_back(&loci.back());
        }
        segments = std::make_unique<Segments>(targets, nullptr);
        segments->signal = values.empty() ? std::vector<double>(at.size(), 0.0) : values;
        for (const auto& [first, end] : pieces)
            segments->segments.push_back(
                std::make_unique<SegmentPiece>(segments.get(), std::get<0>(at[(size_t)first]), first, end));
    }
    const SegmentPiece* piece(size_t k) const { return segments->segments[k].get(); }
};

// Sites of one contig at the given positions with (ref, alt) counts, made
// ready (loci, cache, tie-break seed) and segmented by index ranges.
struct SiteData {
    AllelicFraction data;
    SiteData(const std::vector<std::tuple<uint32_t, int32_t, int32_t>>& sites,
             const std::vector<std::pair<int32_t, int32_t>>& pieces, const std::string& contig = "chr1")
    {
        for (const auto& [position, ref, alt] : sites)
            data.rawSites.push_back({contig, position, ref, alt});
        data.groupSitesByContig();
        data.prepareSites();
        Segments::Targets loci;
        for (const auto& l : data.siteLoci)
            loci.push_back(l.get());
        data.snpSegments = std::make_unique<Segments>(loci, nullptr);
        data.snpSegments->signal.assign(sites.size(), 0.5);
        for (const auto& [first, end] : pieces)
            data.snpSegments->segments.push_back(
                std::make_unique<SegmentPiece>(data.snpSegments.get(), contig, first, end));
    }
    const SegmentPiece* piece(size_t k) const { return data.snpSegments->segments[k].get(); }
};

} // namespace tncnvtest
