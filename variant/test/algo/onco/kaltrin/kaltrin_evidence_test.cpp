// The per-locus tumor/normal evidence passes on reads built in memory: the
// observation rule, the soft-clip spread, the likelihood terms, the normal
// test with and without the Fisher gate, and the traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/common/LocusEvidence.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

using LocusEvidence = LocusEvidenceScan::LocusEvidence;

constexpr Locus kBegin = 1000;

// 20 bases of reference from position 1000.
const std::string kRef = "ACGTACGTACGTACGTACGT";

struct Reads {
    Reads()
    {
        tumor.sampleIndex = 0;
        normal.sampleIndex = 1;
    }
    // A read at pos with a CIGAR text, its bases (all of them, clips
    // included) and one quality for every base.
    Read* add(ReadGroup* group, Locus pos, const std::string& cigar, const std::string& bases, int quality,
              int mapq = 60, const std::string& qualities = "")
    {
        auto r = std::make_unique<Read>();
        std::vector<uint32_t>& words = cigars.emplace_back();
        Locus refLength = 0;
        size_t number = 0;
        for (char c : cigar) {
            if (c >= '0' && c <= '9') {
                number = number * 10 + (size_t)(c - '0');
                continue;
            }
            const std::string ops = "MIDNSHP=X";
            const uint32_t op = (uint32_t)ops.find(c);
            words.push_back((uint32_t)number << 4 | op);
            if (c == 'M' || c == 'D' || c == 'N' || c == '=' || c == 'X')
                refLength += (Locus)number;
            number = 0;
        }
        texts.push_back(bases);
        quals.push_back(qualities.empty() ? std::string(bases.size(), (char)quality) : qualities);
        names.push_back("r" + std::to_string(all.size()));
        r->qname = names.back().c_str();
        r->bases = (const uint8_t*)texts.back().data();
        r->quals = (const uint8_t*)quals.back().data();
        r->len = (int32_t)bases.size();
        r->qual = (uint8_t)mapq;
        r->pos = pos;
        r->end = pos + refLength;
        r->tid = 0;
        r->cigar = (const uint8_t*)words.data();
        r->n_cigar_op = (uint32_t)words.size();
        r->readGroup = group;
        list.push_back(r.get());
        all.push_back(std::move(r));
        return list.back();
    }
    // n reads of 20 matching bases over the whole window, with base b at
    // offset k (the reference's own base when b is 0).
    void pile(ReadGroup* group, int n, size_t k, char b, int mapq = 60)
    {
        std::string bases = kRef;
        if (b)
            bases[k] = b;
        for (int i = 0; i < n; ++i)
            add(group, kBegin, "20M", bases, 30, mapq);
    }
    ReadGroup tumor, normal;
    std::vector<Read*> list;
    std::vector<std::unique_ptr<Read>> all;
    std::deque<std::vector<uint32_t>> cigars;
    std::deque<std::string> texts, quals, names;
};

LocusEvidenceSettings settings(int minBaseQual = 5)
{
    LocusEvidenceSettings s;
    s.tumorIndex = 0;
    s.minMapQual = 20;
    s.minBaseQual = minBaseQual;
    s.minTumorAlleleFrac = 0.005;
    s.minInitTumorLod = 4.0;
    s.hasNormal = true;
    s.softClipSpread = true;
    s.longTrace = true;
    return s;
}

// All passes over [1000, 1020).
void runPasses(LocusEvidenceScan& scan, const std::vector<Read*>& reads)
{
    scan.start(kBegin, kBegin + (Locus)kRef.size());
    scan.lociCalcSingleRead1(reads, kRef.data());
    scan.lociCheckAlleleFraction(kRef.data());
    scan.lociCalcSingleRead2(reads, kRef.data());
    scan.lociCheckTumorLod();
    scan.lociCalcSingleRead3(reads, kRef.data());
    scan.lociCheckNormal();
}

// Per position of the first 10: its count as one digit.
std::string digits(const LocusEvidenceScan& scan, uint32_t LocusEvidence::*field)
{
    std::string out;
    for (size_t i = 0; i < 10; ++i)
        out += (char)('0' + scan.evidence[i].*field);
    return out;
}

TEST(KaltrinEvidence, ObservationRule)
{
    struct Case {
        const char* what;
        Locus pos;
        const char* cigar;
        std::string bases;
        int quality, minBaseQual, mapq;
        const char *ref, *alt, *depth;
    };
    const std::string r10 = kRef.substr(0, 10);
    const Case cases[] = {
        {"matching bases", kBegin, "10M", r10, 30, 5, 60, "1111111111", "0000000000", "1111111111"},
        {"a mismatch", kBegin, "10M", "ACGAACGTAC", 30, 5, 60, "1110111111", "0001000000", "1111111111"},
        // A reference-equal base right after a soft clip is alternate; the
        // clip's own bases are no positions.
        {"after a soft clip", kBegin, "3S7M", "TTT" + kRef.substr(0, 7), 30, 5, 60, "0111111000", "1000000000",
         "1111111000"},
        {"before a soft clip", kBegin, "7M3S", kRef.substr(0, 7) + "TTT", 30, 5, 60, "1111110000", "0000001000",
         "1111111000"},
        {"around an insertion", kBegin, "4M2I4M", "ACGTGGACGT", 30, 5, 60, "1110011100", "0001100000",
         "1111111100"},
        // Deletions are quality-30 alternates only while the floor is at most 29.
        {"deletion, floor 29", kBegin, "4M2D4M", "ACGTGTAC", 40, 29, 60, "1110000111", "0001111000",
         "1111111111"},
        {"deletion, floor 30", kBegin, "4M2D4M", "ACGTGTAC", 40, 30, 60, "1110000111", "0001001000",
         "1111111111"},
        // Hard clips and skips are no neighbours.
        {"hard clip and skip", kBegin, "4M2N4M3H", "ACGTGTAC", 30, 5, 60, "1111001111", "0000000000",
         "1111001111"},
        // Quality at the floor: not counted, but in the depth.
        {"quality at the floor", kBegin, "10M", r10, 5, 5, 60, "0000000000", "0000000000", "1111111111"},
        {"mapping quality below the minimum", kBegin, "10M", r10, 30, 5, 19, "0000000000", "0000000000",
         "0000000000"},
        // A read starting before the window: its block is cut there, with
        // no neighbour at the cut.
        {"cut by the window", kBegin - 2, "2S12M", "TT" + kRef.substr(18, 2) + r10, 30, 5, 60, "1111111111",
         "0000000000", "1111111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reads rs;
        rs.add(&rs.tumor, c.pos, c.cigar, c.bases, c.quality, c.mapq);
        LocusEvidenceScan scan(settings(c.minBaseQual));
        scan.start(kBegin, kBegin + 10);
        scan.lociCalcSingleRead1(rs.list, kRef.data());
        EXPECT_EQ(digits(scan, &LocusEvidence::tumorRefCnt), c.ref);
        EXPECT_EQ(digits(scan, &LocusEvidence::tumorAltCnt), c.alt);
        EXPECT_EQ(digits(scan, &LocusEvidence::depth), c.depth);
    }
}

TEST(KaltrinEvidence, StatusOfEachTest)
{
    Reads rs;
    // 1000: N in the reference (below); 1001: no read; 1002: only bases at
    // the floor; 1003: 1 alternate in 300 (0.0033 < 0.005); 1004 and 1005:
    // 2 in 300.
    std::string ref = kRef;
    ref[0] = 'N';
    for (int i = 0; i < 300; ++i) {
        std::string bases = ref.substr(3, 3);
        if (i == 0)
            bases[0] = 'A';
        if (i < 2)
            bases[1] = 'G';
        if (i == 2 || i == 3)
            bases[2] = 'T';
        rs.add(&rs.tumor, kBegin + 3, "3M", bases, 30);
    }
    rs.add(&rs.tumor, kBegin + 2, "1M", "G", 5);
    rs.add(&rs.tumor, kBegin, "1M", "A", 30);
    LocusEvidenceScan scan(settings());
    scan.start(kBegin, kBegin + 20);
    scan.lociCalcSingleRead1(rs.list, ref.data());
    scan.lociCheckAlleleFraction(ref.data());
    EXPECT_EQ(scan.status[0], (uint32_t)LocusEvidenceScan::LOCUS_REF_NOT_ACGT);
    EXPECT_EQ(scan.status[1], (uint32_t)LocusEvidenceScan::LOCUS_NO_COVERAGE);
    EXPECT_EQ(scan.status[2], (uint32_t)LocusEvidenceScan::LOCUS_NO_COVERAGE);
    EXPECT_EQ(scan.evidence[2].depth, 1u);
    EXPECT_EQ(scan.status[3], (uint32_t)LocusEvidenceScan::LOCUS_LOW_AF);
    EXPECT_EQ(scan.candidates1, (std::vector<Locus>{1004, 1005, 1020}));
    EXPECT_EQ(scan.prefix1[4], 0u);
    EXPECT_EQ(scan.prefix1[5], 1u);
    EXPECT_EQ(scan.prefix1[20], 2u);
}

TEST(KaltrinEvidence, TumorLikelihoodsUseTheCallersAlternateTerm)
{
    // 3 alternate and 1 reference base at 1005: f = 0.75, e = 0.001. The
    // alternate term is f (1 - e) + (1 - f) (1 - e) / 3, not with e / 3.
    Reads rs;
    rs.pile(&rs.tumor, 3, 5, 'T');
    rs.pile(&rs.tumor, 1, 5, 0);
    LocusEvidenceScan scan(settings());
    runPasses(scan, rs.list);
    const LocusEvidence& e = scan.evidence[5];
    EXPECT_EQ(e.tumorAltCnt, 3u);
    EXPECT_DOUBLE_EQ(e.tumorf, 0.75);
    const double lik0 = 3 * std::log10(0.001 / 3) + std::log10(0.999);
    const double likF = 3 * std::log10(0.75 * 0.999 + 0.25 * 0.999 / 3) + std::log10(0.75 * 0.001 / 3 + 0.25 * 0.999);
    EXPECT_NEAR(e.tumorLogLik0, lik0, 1e-12);
    EXPECT_NEAR(e.tumorLogLikF, likF, 1e-12);
    EXPECT_NEAR(e.tumorLOD, 9.59089, 1e-5);
    EXPECT_EQ(scan.status[5], 0u);
    EXPECT_EQ(scan.candidates2, (std::vector<Locus>{1005, 1020}));
    double row[7];
    baseErrorRow(30, row);
    EXPECT_DOUBLE_EQ(row[4], 0.999 / 3);
    EXPECT_DOUBLE_EQ(row[5], 0.001 / 3);
}

TEST(KaltrinEvidence, NormalTest)
{
    struct Case {
        const char* what;
        int normalRef, normalAlt, normalMapq;
        bool hasNormal;
        double fisher;
        uint32_t status;
        uint32_t flags;
    };
    const Case cases[] = {
        {"no normal read: active without normal", 0, 0, 60, true, 0, 0, 0},
        {"clean normal at MAPQ 0 counts", 10, 0, 0, true, 0, 0, 1},
        {"heterozygous normal", 5, 5, 60, true, 0, LocusEvidenceScan::LOCUS_NORMAL_EVIDENCE, 1},
        {"no normal sample named: never rejects", 5, 5, 60, false, 0, 0, 1},
        // normalLOD far above 1 but 4 alternates: rejected without the
        // Fisher gate; with it the tumor's 50 % against 2 % passes.
        {"4 normal alternates, no Fisher test", 196, 4, 60, true, 0, LocusEvidenceScan::LOCUS_NORMAL_EVIDENCE, 1},
        {"4 normal alternates, Fisher gate 0.5", 196, 4, 60, true, 0.5, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reads rs;
        rs.pile(&rs.tumor, 10, 5, 'T');
        rs.pile(&rs.tumor, 10, 5, 0);
        rs.pile(&rs.normal, c.normalRef, 5, 0, c.normalMapq);
        rs.pile(&rs.normal, c.normalAlt, 5, 'T', c.normalMapq);
        LocusEvidenceSettings s = settings();
        s.hasNormal = c.hasNormal;
        s.maxFisherPvActive = c.fisher;
        LocusEvidenceScan scan(s);
        runPasses(scan, rs.list);
        const LocusEvidence& e = scan.evidence[5];
        EXPECT_EQ(scan.status[5], c.status);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.normalRefCnt, (uint32_t)c.normalRef);
        EXPECT_EQ(e.normalAltCnt, (uint32_t)c.normalAlt);
        // Normal bases join the depth only at tumor-LOD candidates.
        EXPECT_EQ(e.depth, (uint32_t)(20 + c.normalRef + c.normalAlt));
        EXPECT_EQ(scan.evidence[4].depth, 20u);
    }
}

TEST(KaltrinEvidence, SoftClipSpreadAndTraces)
{
    struct Case {
        int clipQuality;   // of the 8 clipped bases; the floor is 5
        int clips;         // reads clipped right before 1005
        double hqsc;
        int sc;
    };
    const Case cases[] = {{30, 4, 8.0, 8}, {5, 4, 8.0, 8}, {4, 4, 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipQuality);
        Reads rs;
        for (int i = 0; i < c.clips; ++i)
            rs.add(&rs.tumor, kBegin + 5, "8S15M", "TTTTTTTT" + kRef.substr(5, 15), 30, 60,
                   std::string(8, (char)c.clipQuality) + std::string(15, (char)30));
        rs.pile(&rs.tumor, 6, 5, 0);
        LocusEvidenceScan scan(settings());
        runPasses(scan, rs.list);
        // Every clipped read's reference-equal base at 1005 is alternate.
        EXPECT_EQ(scan.evidence[5].tumorAltCnt, 4u);
        EXPECT_EQ(scan.sccnt[5], 4);
        EXPECT_DOUBLE_EQ(scan.hqsc[5], c.hqsc);
        ASSERT_EQ(scan.status[5], 0u);
        std::vector<uint8_t> mask(20, 1);
        mask[6] = 0;
        scan.markActivity(mask.data());
        EXPECT_EQ(scan.activity[5], 1.0);
        EXPECT_EQ(scan.sc[5], c.sc);
        EXPECT_EQ(scan.depth[5], 10);
        EXPECT_EQ(scan.activity[4], 0.0);
        EXPECT_EQ(scan.depth[4], 6);
    }
    // A mean at exactly 6.0 spreads nothing; the traces of level 0x40, long
    // for this caller and short (without the spread, never computed) for
    // the first tumor/normal haplotype caller.
    Reads rs;
    for (int i = 0; i < 2; ++i)
        rs.add(&rs.tumor, kBegin + 5, "6S15M", "TTTTTT" + kRef.substr(5, 15), 30);
    rs.pile(&rs.tumor, 2, 5, 0);
    auto traces = [&rs](bool kaltrin, int& sc) {
        LocusEvidenceSettings s = settings();
        s.softClipSpread = s.longTrace = kaltrin;
        LocusEvidenceScan scan(s);
        scan.start(kBegin, kBegin + 20);
        scan.evidence[5].flags = 0x40 << 1;
        scan.lociCalcSingleRead1(rs.list, kRef.data());
        scan.lociCheckAlleleFraction(kRef.data());
        scan.lociCalcSingleRead2(rs.list, kRef.data());
        scan.lociCheckTumorLod();
        scan.lociCalcSingleRead3(rs.list, kRef.data());
        scan.lociCheckNormal();
        std::vector<uint8_t> mask(20, 1);
        scan.markActivity(mask.data());
        sc = scan.sc[5];
        FILE* out = tmpfile();
        if (!out)
            return std::string("no temporary file");
        scan.printTraces(out, "chr1", mask.data());
        rewind(out);
        std::string text;
        for (int ch; (ch = fgetc(out)) != EOF;)
            text += (char)ch;
        fclose(out);
        return text;
    };
    int sc = -1;
    EXPECT_EQ(traces(true, sc), "At locus chr1:1006 tumorRefCnt=2 tumorAltCnt=2 tumorf=0.500000 tumorLOD=-0.955691 - "
                                "-6.955112=5.999421 hqsc=6.000000 sccnt=2 sc=0\n"
                                "At locus chr1:1006 normalRefCnt=0 normalAltCnt=0 normalLOD=0.000000 - 0.000000=0.000000\n"
                                "Locus chr1:1006 is active without normal.\n");
    EXPECT_EQ(sc, 0);
    EXPECT_EQ(traces(false, sc), "At locus chr1:1006 tumorRefCnt=2 tumorAltCnt=2 tumorf=0.500000 tumorLOD=-0.955691 - "
                                 "-6.955112=5.999421\n"
                                 "At locus chr1:1006 normalRefCnt=0 normalAltCnt=0 normalLOD=0.000000 - 0.000000=0.000000\n"
                                 "Locus chr1:1006 is active without normal.\n");
}

} // namespace
