/*
 * Derives a site's annotations from its alleles, read offsets and reads, and writes them to the
 * record as INFO or per-sample FORMAT values. The repeat scan needs just two alleles and the
 * reference window, and the offset medians just two vectors. The pair-orientation and quality
 * functions visit the counted reads of each column through SomaticReadSite and tally them by the
 * allele each supports. Values handed back to the caller are computed whether or not their keys
 * are enabled.
 */
#include "algo/onco/common/KaltrinAnnotatorTables.h"

#include <cstdio>
#include <vector>

#include "algo/onco/common/DetectionPower.h"
#include "readdata/reads/Read.h"

#include "readdata/vcf/VariantContext.h"

bool annotateTandemRepeat(const Annotator& annotator, VariantContext& record, const AnnotationContext& c,
                          const Allele& R, const Allele& A, RepeatPastWindow pastWindow, TNnovoTandemRepeat& out)
{
    const int32_t LR = R.length, LA = A.length;
    if (LA == 0 || LA == LR)
        return false;
    // The unit: the shortest period of the longer allele after its first base.
    const Allele& source = LA < LR ? R : A;
    // The first base stays out of the unit; the repeat is looked for in what follows it.
    const uint8_t* U = source.bases + 1;
    const int32_t N = source.length - 1;
    int32_t Q = N;
    // A period must divide N and hold over the whole stretch, otherwise the stretch itself is the
    // unit. ACACA leaves CACA: q = 1 fails at C against A, q = 2 holds, so Q = 2.
    for (int32_t q = 1; q <= N / 2; ++q) {
        int32_t i = 0;
        while (N % q == 0 && i < N - q && U[i] == U[i + q])
            ++i;
        if (N % q == 0 && i == N - q) {
            Q = q;
            break;
        }
    }
    // A longer allele of one base leaves no unit, and Q = 0 would divide by zero below.
    if (Q <= 0)
        return false;
    auto matches = [&](const Allele& x) {
        int32_t m = 0;
        while (m < x.length - 1 && x.bases[1 + m] == U[m % Q])
            ++m;
        return m;
    };
    // Reference bases after the site that go on with the unit from phase.
    auto extension = [&](int32_t phase) {
        const int64_t from = (int64_t)c.pos + 1, end = c.refEnd;
        if (from >= end && pastWindow == RepeatPastWindow::Negative)
            return (int32_t)(end - from);
        int32_t n = 0;
        for (int64_t p = from; p < end && p >= (int64_t)c.refStart; ++p, ++n)
            if ((uint8_t)(*c.refBases)[(size_t)(p - c.refStart)] != U[(phase + n) % Q])
                break;
        return n;
    };
    if (matches(R) < LR - 1)
        return false;
    // The scan from c.pos + 1 can meet REF's own bases again, and base takes those copies out.
    // With REF ACA, ALT A and CACACA after c.pos, base is 1, REF gets (2 + 6) / 2 - 1 = 3 and ALT
    // (0 + 6) / 2 - 1 = 2.
    const int32_t base = (LR - 1) / Q;
    const int32_t refRepeats = (LR - 1 + extension((LR - 1) % Q)) / Q - base;
    const int32_t altMatch = matches(A);
    // ALT runs on into the reference only when it follows the unit to its last base; otherwise the
    // run ends inside ALT.
    const int32_t altExtended = altMatch == LA - 1 ? LA - 1 + extension((LA - 1) % Q) : altMatch;
    const int32_t altRepeats = altExtended / Q - base;
    if (refRepeats == 0 || altRepeats == 0)
        return false;
    out.unitLength = Q;
    out.unit.assign(reinterpret_cast<const char*>(U), (size_t)Q);
    out.refCount = refRepeats;
    out.altCount = altRepeats;
    annotator.setInfo(record, "RU", "%s", out.unit.c_str());
    // The flag goes straight to the record, so whether it is enabled has to be asked here.
    if (annotator.infoEnabled("STR"))
        record.setInfoFlag("STR", true);
    annotator.setInfo(record, "RPA", "%d", refRepeats);
    annotator.setInfo(record, "RPA", "%d", altRepeats);
    return true;
}

void annotateReadOffsets(const Annotator& annotator, VariantContext& record, std::vector<uint64_t>& left,
                         std::vector<uint64_t>& right, double& medianLeft, double& madLeft, double& medianRight,
                         double& madRight)
{
    // Offsets are unsigned, so -1 cannot be mistaken for a real median or deviation.
    medianLeft = madLeft = medianRight = madRight = -1;
    auto side = [&](std::vector<uint64_t>& offsets, const char* medianKey, const char* madKey, double& median,
                    double& mad) {
        if (offsets.empty())
            return;
        medianAndMad(offsets, median, mad);
        annotator.setInfo(record, medianKey, "%.2f", median);
        annotator.setInfo(record, madKey, "%.2f", mad);
    };
    side(left, "MEDIAN_LEFT_OFFSET", "MAD_LEFT_OFFSET", medianLeft, madLeft);
    side(right, "MEDIAN_RIGHT_OFFSET", "MAD_RIGHT_OFFSET", medianRight, madRight);
}

void annotatePairOrientation(const Annotator& annotator, VariantContext& record, const SomaticReadSite& site,
                             const std::vector<std::string>& samples, int32_t alt, bool snv, uint8_t refBase)
{
    for (size_t col = 0; col < samples.size(); ++col) {
        int32_t refF1R2 = 0, refF2R1 = 0, altF1R2 = 0, altF2R1 = 0;
        site.forCountedReads(col, [&](const Read& r, int32_t b) {
            if (!(r.flag & 0x1))
                return;
            // First in pair and forward, or second and reverse, is F1R2, so both mates of a usual
            // pair agree: flags 99 and 147 give F1R2, 83 and 163 give F2R1.
            const bool f1r2 = ((r.flag & 0x40) != 0) != ((r.flag & 0x10) != 0);
            if (b == 0)
                ++(f1r2 ? refF1R2 : refF2R1);
            else if (b == alt)
                ++(f1r2 ? altF1R2 : altF2R1);
        });
        const std::string& name = samples[col];
        const std::pair<const char*, int32_t> counts[] = {
            {"ALT_F1R2", altF1R2}, {"ALT_F2R1", altF2R1}, {"REF_F1R2", refF1R2}, {"REF_F2R1", refF2R1}};
        for (const auto& [key, n] : counts)
            if (annotator.formatEnabled(key))
                record.setFormatF(name, key, "%d", n);
        if (!annotator.formatEnabled("FOXOG"))
            continue;
        // The count test also guards the division. With refBase C, one F1R2 and three F2R1 ALT
        // reads give 0.750.
        if (altF1R2 + altF2R1 > 0 && snv) {
            // Oxidation shows on one read of a pair: which one depends on the reference base.
            const int32_t share = refBase == 'A' || refBase == 'C' ? altF2R1 : altF1R2;
            record.setFormatF(name, "FOXOG", "%.3f", (double)share / (altF1R2 + altF2R1));
        } else {
            record.setFormatF(name, "FOXOG", ".");
        }
    }
}

void annotateQualitySums(const Annotator& annotator, VariantContext& record, const SomaticReadSite& site,
                         const std::vector<std::string>& samples, int32_t alt, Locus pos, bool trace,
                         int32_t& normalAltQualSum)
{
    for (size_t col = 0; col < samples.size(); ++col) {
        int32_t refSum = 0, altSum = 0;
        site.forCountedReads(col, [&](const Read& cr, int32_t b) {
            int32_t soff = 0, eoff = 0;
            if ((b != 0 && b != alt) || cr.end <= pos || !cr.getAlignment(pos, cr.end, soff, eoff))
                return;
            // getQuals is virtual and not const (a subclass may decode on demand).
            Read& r = const_cast<Read&>(cr);
            // A read starting at or after pos has no earlier base to offer, so its first quality
            // is used.
            const int32_t q = r.getQuals()[pos <= r.pos ? 0 : soff];
            if (b == 0) {
                refSum += q;
            } else {
                altSum += q;
                if (trace)
                    fprintf(stderr, "QSS alt : %s %d\n", r.qname, q);
            }
        });
        if (annotator.formatEnabled("QSS"))
            record.setFormatF(samples[col], "QSS", "%d,%d", refSum, altSum);
        // Set even when QSS is disabled; without a normal column the caller's value stays.
        if (site.isNormalColumn(col))
            normalAltQualSum = altSum;
    }
}
