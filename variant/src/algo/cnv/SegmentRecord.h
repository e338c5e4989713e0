// A joined segment of the tumor/normal copy-number stage: an interval with
// the ranges of the copy-number targets and of the heterozygous sites it
// holds, each into the segmentation that owns them (not owned here).
#pragma once

#include <cstdint>
#include <string>

class Segments;

struct SegmentRecord {
    std::string contig;
    uint32_t start = 0;   // 0-based
    uint32_t end = 0;     // exclusive
    int32_t length = 0;
    const Segments* targetData = nullptr;
    const Segments* siteData = nullptr;
    int32_t targetCount = 0;
    int32_t siteCount = 0;
    // [first, end) into targetData's and siteData's targets; -1, -1 when none.
    int32_t targetFirst = -1;
    int32_t targetEnd = -1;
    int32_t siteFirst = -1;
    int32_t siteEnd = -1;
};
