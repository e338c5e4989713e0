// What the standard annotators share: how a read is tied to its sample, to
// an allele and to the site, and how allele-specific values are written.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotationContext.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace annotator {

inline int32_t sampleIndexOf(const Read& r) { return r.readGroup ? r.readGroup->sampleIndex : -1; }

inline bool isDropped(const Allele& a) { return a.length == 0; }

// The REF cell of a likelihood row: a NaN with a clear sign bit marks a read
// the model could not use, one with the sign bit set a read excluded by a
// tumor/normal caller.
inline bool unusableRead(double refCell) { return std::isnan(refCell) && !std::signbit(refCell); }
inline bool excludedRead(double refCell) { return std::isnan(refCell) && std::signbit(refCell); }

// The output column of a read's sample, -1 when it is not written.
inline int32_t columnOf(const AnnotationContext& c, const Read& r)
{
    const int32_t s = sampleIndexOf(r);
    if (s < 0 || !c.readSampleColumn || (size_t)s >= c.readSampleColumn->size())
        return -1;
    return (*c.readSampleColumn)[s];
}

// The allele the row supports (over every allele, or over REF and the kept
// ALTs), or -1 when it wins by 0.2 or less or is a dropped ALT.
int32_t supportedAllele(const std::vector<Allele>& alts, const double* row, bool keptOnly);

// The read offset aligned to pos by a block of the given kinds (KIND_MATCH,
// optionally KIND_DEL, whose offset is that of the base after it) inside the
// read's fragment (clipReadToFragment, no fragment limit but the default);
// -1 when pos is not in such a block.
int32_t siteOffset(const Read& r, uint32_t pos, uint32_t kinds);

// The distance of offset o from the nearer end of a read of length L
// (o when o < L / 2, else L - 1 - o).
inline int32_t readPosition(int32_t o, int32_t L) { return o < L / 2 ? o : L - 1 - o; }

// Appends one value per entry with format, "." for a NaN; nothing when
// every entry is NaN (or there is none).
void setAlleleValues(const Annotator& a, VariantContext& record, const char* key, const char* format,
                     const std::vector<double>& values);

// The comma-separated numbers of the texts, each read in base 10 up to its
// first other character (0 when it has none, or past 32 bits).
std::vector<long> integerList(const std::vector<std::string>& texts);

// The value list of an INFO key, or null when the key is absent.
const std::vector<std::string>* infoValues(const VariantContext& record, const char* key);
// The value list of a sample's FORMAT key, or null when absent.
const std::vector<std::string>* formatValues(const VariantContext& record, const std::string& sample,
                                             const char* key);
// Removes a FORMAT key from every sample of the record.
void removeFormat(VariantContext& record, const char* key);
// Replaces an enabled key of keys by another (erases from, inserts to);
// true when from was enabled.
bool swapKey(std::set<std::string>& keys, const char* from, const char* to);

} // namespace annotator
