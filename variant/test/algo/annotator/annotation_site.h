// A hand-made site for the annotator tests: alleles, samples, reads (as a
// pileup and as clips with likelihood rows), calls and a reference window,
// and the context an annotator is given for it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotationContext.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"
#include "readdata/vcf/VCFHeader.h"

namespace annotation_test {

// A NaN whose sign bit is clear (a read the model could not use) or set (a
// read a tumor/normal caller excluded).
inline double unusable() { return std::numeric_limits<double>::quiet_NaN(); }
inline double excluded() { return -std::numeric_limits<double>::quiet_NaN(); }

// A forward 20-base read at 5 whose mate's fragment ends at 9, before a
// site at 10.
inline ReadSpec beyondItsFragment(uint8_t mapq = 60)
{
    ReadSpec s;
    s.cigar = "20M";
    s.pos = 5;
    s.flag = 0x21;
    s.mpos = 5;
    s.isize = 4;
    s.mapq = mapq;
    return s;
}

struct Site {
    // REF and ALT texts; an ALT written "-" is dropped (length 0).
    Site(const std::string& refText, const std::vector<std::string>& altTexts, uint32_t site, size_t sampleCount = 1)
        : refBases(refText), pos(site)
    {
        ref = Allele{(const uint8_t*)refBases.data(), (int32_t)refBases.size(), 0};
        altBases = altTexts;
        for (const std::string& a : altBases)
            alts.push_back(Allele{(const uint8_t*)a.data(), a == "-" ? 0 : (int32_t)a.size(), 0});
        for (size_t s = 0; s < sampleCount; ++s) {
            samples.push_back("S" + std::to_string(s + 1));
            sampleReadIndex.push_back((int32_t)s);
            readSampleColumn.push_back((int32_t)s);
            auto g = std::make_unique<ReadGroup>();
            g->sampleIndex = (int32_t)s;
            groups.push_back(std::move(g));
            likelihoods.push_back(GenotypeLikelihoods{2, {}});
        }
        alleleCounts.assign(sampleCount, {});
    }

    // A read of sample s; the caller keeps adding reads in start order.
    Read* read(ReadSpec spec, size_t s = 0)
    {
        spec.name = spec.name == "r1" ? "r" + std::to_string(owned.size()) : spec.name;
        owned.push_back(buildRead(spec));
        owned.back()->readGroup = groups[s].get();
        pileup.push_back(owned.back().get());
        return owned.back().get();
    }
    // The read as a whole-read clip with its likelihood row (REF, then every ALT).
    void row(Read* r, const std::vector<double>& cells)
    {
        ReadClip c;
        c.read = r;
        c.readStart = 0;
        c.readEnd = r->len;
        c.refStart = r->pos;
        c.refEnd = r->end;
        clips.push_back(c);
        EXPECT_EQ(cells.size(), alts.size() + 1);
        rows.insert(rows.end(), cells.begin(), cells.end());
    }
    // A called sample: copies per allele (REF first).
    void call(size_t s, std::vector<int32_t> counts, int32_t ploidy = 2)
    {
        alleleCounts[s] = std::move(counts);
        likelihoods[s].ploidy = ploidy;
    }

    // The context with the pileup, or the clips and rows, or neither.
    AnnotationContext context(bool withPileup, bool withReads)
    {
        AnnotationContext c;
        c.contig = "c1";
        c.pos = pos;
        c.ref = &ref;
        c.alts = &alts;
        c.qual = qual;
        c.likelihoods = &likelihoods;
        c.pileup = withPileup ? &pileup : nullptr;
        c.reads = withReads ? &clips : nullptr;
        c.readLikelihoods = withReads ? rows.data() : nullptr;
        c.acResult = &acResult;
        c.refStart = windowStart;
        c.refEnd = windowStart + (uint32_t)window.size();
        c.refBases = &window;
        c.samples = &samples;
        c.sampleReadIndex = &sampleReadIndex;
        c.readSampleColumn = &readSampleColumn;
        c.variantType = getVariantType(ref, alts);
        c.alleleCounts = alleleCounts;
        c.gqMean = gqMean;
        c.gqStddev = gqStddev;
        return c;
    }

    std::string refBases;
    std::vector<std::string> altBases;
    Allele ref;
    std::vector<Allele> alts;
    uint32_t pos;
    double qual = 100;
    std::vector<std::string> samples;
    std::vector<int32_t> sampleReadIndex, readSampleColumn;
    std::vector<std::unique_ptr<ReadGroup>> groups;
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> pileup;
    std::vector<ReadClip> clips;
    std::vector<double> rows;
    std::vector<GenotypeLikelihoods> likelihoods;
    std::vector<std::vector<int32_t>> alleleCounts;
    AlleleCountResult acResult;
    uint32_t windowStart = 0;
    std::vector<char> window;
    double gqMean = NAN, gqStddev = NAN;
};

// Runs annotator a on the site with the given keys enabled (the header step
// first, so that keys swap by output kind) and returns the record.
template <class A>
VariantContext annotate(Site& site, bool withPileup, bool withReads, const std::set<std::string>& info,
                        const std::set<std::string>& format = {}, bool gvcf = false, VariantContext vc = {})
{
    A a(A::keyTable, gvcf);
    a.infoKeys = info;
    a.formatKeys = format;
    VCFHeader header;
    a.addHeader(&header);
    AnnotationContext c = site.context(withPileup, withReads);
    a.annotate(vc, c);
    return vc;
}

// An INFO key's values joined by ","; "absent" without the key.
inline std::string info(const VariantContext& vc, const std::string& key)
{
    auto it = vc.INFO.find(key);
    if (it == vc.INFO.end())
        return "absent";
    std::string out;
    for (size_t i = 0; i < it->second.size(); ++i)
        out += (i ? "," : "") + it->second[i];
    return out;
}

// A sample's FORMAT values joined by ","; "absent" without them.
inline std::string format(const VariantContext& vc, const std::string& sample, const std::string& key)
{
    auto s = vc.FORMAT.find(sample);
    if (s == vc.FORMAT.end() || !s->second.count(key))
        return "absent";
    std::string out;
    const std::vector<std::string>& values = s->second.at(key);
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + values[i];
    return out;
}

} // namespace annotation_test
