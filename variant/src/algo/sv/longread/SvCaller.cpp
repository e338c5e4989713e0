// The calling context: candidate batches and the VCF record of a called
// candidate.
#include "algo/sv/longread/SvCaller.h"

#include "algo/sv/longread/longread_internal.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

#include <algorithm>

// Groups candidates into batches and turns a called candidate into one VCF line with an index
// entry. splitBatches gives each candidate a padded range, and split cuts the list recursively
// where neighbours overlap least. saveRecord works out type and size, genotype, and then alleles,
// and can stop without output at each of these steps; only a record that passes them all opens its
// contig in the writer. currentContig is kept between calls, so records must arrive grouped by
// contig.
const char* svTypeName(int32_t type)
{
    // The index is the numeric SvType, so the order is tied to constants such as SIG_INV = 2,
    // SIG_DUP = 4 and SIG_LARGE_DEL = 6.
    static const char* const names[] = {"INS", "DEL", "INV", "BND", "DUP", "LINK", "DEL"};
    return type >= 0 && type < 7 ? names[type] : "BND";
}

// Must stay in step with the fields recordLine writes. "A" means one value per ALT, which is how
// SVLEN and AF are printed.
void addSvRecordHeaderLines(VCFHeader& header)
{
    header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
    header.addInfo("SVLEN", "A", "Integer", "\"Difference in length between REF and ALT alleles\"");
    header.addInfo("AF", "A", "Float", "\"Allele Frequency\"");
    header.addInfo("END", "1", "Integer", "\"End position on CHROM\"");
    header.addStandardFormat("GT");
    header.addStandardFormat("AD");
    header.addFormat("PID", "1", "String",
                     "\"Physical phasing ID information, where each unique ID within a given sample (but not across "
                     "samples) connects records within a phasing group\"");
    header.addFormat("PGT", "1", "String",
                     "\"Physical phasing haplotype information, describing how the alternate alleles are phased in "
                     "relation to one another\"");
}

// The parameters are copied, but contigs is kept as a reference and must outlive this object.
SvCaller::SvCaller(const LongReadSV::Param& p, FAHandle* ref, const SvContigs& c, ReadCache* r)
    : param(p), reference(ref), reads(r), contigs(c)
{
}

// gaps[i] is the overlap between candidates i and i + 1, negative when they lie apart. Ends 200,
// 300, 900 with starts 100, 150, 800 give gaps 50 and -500, so the first cut is at 2, leaving [0,
// 2) and [2, 3).
void split(int32_t maxSpan, int32_t maxCount, const std::vector<int32_t>& ends, const std::vector<int32_t>& starts,
           const std::vector<int32_t>& gaps, int32_t s, int32_t e, std::vector<int32_t>& cuts)
{
    ALWAYS_ASSERT(s < e);
    // A single candidate cannot be divided, so it stays a piece even when wider than maxSpan.
    if (e - s == 1)
        return;
    if ((int64_t)ends[(size_t)e - 1] - starts[(size_t)s] < maxSpan && e - s < maxCount)
        return;
    int32_t m = s;
    // m stays between s and e - 2, so both halves hold at least one candidate and the recursion
    // ends. The first of equal gaps wins.
    for (int32_t i = s + 1; i <= e - 2; ++i)
        if (gaps[(size_t)i] < gaps[(size_t)m])
            m = i;
    cuts.push_back(m + 1);
    split(maxSpan, maxCount, ends, starts, gaps, s, m + 1, cuts);
    split(maxSpan, maxCount, ends, starts, gaps, m + 1, e, cuts);
}

void SvCaller::splitBatches(const std::vector<SVCalledCandidate*>& candidates, std::deque<SvBatch>& batches) const
{
    const size_t n = candidates.size();
    ALWAYS_ASSERT(n > 0);
    const uint32_t margin = (uint32_t)param.batch_margin;
    std::vector<int32_t> ends(n), starts(n), gaps(n - 1);
    for (size_t i = 0; i < n; ++i) {
        const SVCalledCandidate& c = *candidates[i];
        uint32_t first = c.lo[0], last = c.hi[0];
        const int32_t d = (int32_t)(c.bnds[1].pos - c.bnds[0].pos);
        // Ends that lie close together count as one range; otherwise only the first end's range is
        // used, so a distant mate does not stretch the batch. With a margin of 1000, ranges
        // 5000-5010 and 5300-5320 joined this way give 4000 to 6320.
        if (c.isSplit && c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].ori != c.bnds[1].ori &&
            (d < c.len || d < 100000)) {
            first = std::min(c.lo[0], c.lo[1]);
            last = std::max(c.hi[0], c.hi[1]);
        }
        ends[i] = (int32_t)(last + margin);
        // Floored at 0 because the unsigned subtraction would wrap near the contig start.
        starts[i] = first <= margin ? 0 : (int32_t)(first - margin);
    }
    // Running maxima from the left and minima from the right let ends[e - 1] - starts[s] cover a
    // whole piece, and make each gap account for all candidates on both sides of a cut.
    for (size_t i = 1; i < n; ++i)
        ends[i] = std::max(ends[i], ends[i - 1]);
    for (size_t i = n - 1; i-- > 0;)
        starts[i] = std::min(starts[i], starts[i + 1]);
    for (size_t i = 0; i + 1 < n; ++i)
        gaps[i] = ends[i] - starts[i + 1];
    std::vector<int32_t> cuts = {0, (int32_t)n};
    split(param.batch_max_span, param.batch_max_count, ends, starts, gaps, 0, (int32_t)n, cuts);
    // split adds cuts in the order it finds them, not by position, and the pairs below need them
    // ascending.
    std::sort(cuts.begin(), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        batches.emplace_back(candidates.begin() + cuts[k], candidates.begin() + cuts[k + 1]);
}

namespace {

// The last haplotype value of an allele for phase mode 2, the last positive
// one less one for mode 3; -1 when there is none.
int32_t alleleHap(const SVCalledCandidate& c, int32_t allele)
{
    // Calling leaves alleleHaps empty, so its records get -1 here and go out unphased.
    if ((size_t)allele >= c.alleleHaps.size())
        return -1;
    const std::vector<int32_t>& haps = c.alleleHaps[(size_t)allele];
    if (c.phaseMode == 2)
        return haps.empty() ? -1 : haps.back();
    // For the values 0, 2, 0 this returns 1, where mode 2 returns 0.
    for (size_t i = haps.size(); i-- > 0;)
        if (haps[i] > 0)
            return haps[i] - 1;
    return -1;
}

// The record's type and size from its consensuses against the span of its
// ends: an insertion or deletion by the largest difference, a large
// deletion by the last consensus short enough for one, else a breakend.
void svTypeAndSize(const SVCalledCandidate& c, const LongReadSV::Param& param, int32_t& type, int64_t& size)
{
    type = SIG_BND;
    size = 0;
    const SvBnd& b0 = c.bnds[0];
    const SvBnd& b1 = c.bnds[1];
    if (b0.tid != b1.tid || b0.ori == b1.ori)
        return;
    // The difference is read as signed, so ends in reverse order give a negative span.
    const int64_t d = (int32_t)(b1.pos - b0.pos);
    for (const std::string& s : c.consensuses) {
        const int64_t n = (int64_t)s.size();
        // With d = 100 and consensuses of 160 and 70 bases, the first gives an insertion of 60,
        // and the second, 30 bases shorter than the span, does not replace it.
        if (d < param.min_large_del_span) {
            if (n > d && n - d > size) {
                type = SIG_INS;
                size = n - d;
            } else if (n <= d && d - n > size) {
                type = SIG_DEL;
                size = d - n;
            }
        } else if (d < param.max_indel_span) {
            // The last consensus short enough for a deletion decides.
            if (n <= d) {
                // There is no comparison with size, so a deletion replaces whatever came before:
                // at d = 20000, consensuses of 20100 and then 50 bases end as a deletion of 19950.
                type = SIG_LARGE_DEL;
                size = d - n;
            } else if (n - d > size) {
                type = SIG_INS;
                size = n - d;
            }
        } else if (n > d && n - d > size) {
            // From max_indel_span upwards only insertions are recognised; a shorter consensus does
            // not change the type.
            type = SIG_INS;
            size = n - d;
        }
    }
}

// AF of each ALT and the genotype of the two strongest alleles (equal
// fractions by allele index); false when no ALT reaches min_af or the
// depth min_dp.
bool callGenotype(const std::vector<int32_t>& depth, const LongReadSV::Param& param, std::vector<double>& af,
                  int32_t& g0, int32_t& g1)
{
    int64_t total = 0;
    for (int32_t x : depth)
        total += x;
    // Keeps the division below defined when no allele has any depth.
    if (total == 0)
        total = 1;
    std::vector<std::pair<double, int32_t>> called;
    double maxAF = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
        const double f = (double)depth[i] / (double)total;
        if (i > 0) {
            af.push_back(f);
            maxAF = std::max(maxAF, f);
        }
        // The reference competes like any other allele. With min_af 0.2 and enough depth, depths
        // 10, 8, 2 give 0/1, depths 1, 19 give 1/1, and depths 6, 7, 7 give 1/2.
        if (f >= param.min_af)
            called.emplace_back(f, (int32_t)i);
    }
    if (maxAF < param.min_af || total < param.min_dp)
        return false;
    std::stable_sort(called.begin(), called.end(),
                     [](const std::pair<double, int32_t>& a, const std::pair<double, int32_t>& b) {
                         return a.first > b.first;
                     });
    g0 = called.empty() ? 0 : called[0].second;
    g1 = called.size() < 2 ? g0 : called[1].second;
    if (g1 < g0)
        std::swap(g0, g1);
    return true;
}

// REF, the ALTs and their SVLEN, POS and END of a record, and the span its
// index entry covers.
struct RecordAlleles {
    std::string ref;
    std::vector<int64_t> svlen;
    std::vector<std::string> alts;
    uint32_t pos = 0, end = 0, spanBegin = 0, spanEnd = 0;
};

// False when the reference gives no base for the record.
bool recordAlleles(const SVCalledCandidate& c, int32_t type, const SvContigs& contigs, FAHandle& reference,
                   RecordAlleles& r)
{
    const SvBnd& b0 = c.bnds[0];
    const SvBnd& b1 = c.bnds[1];
    const char* chrom = contigs.list[(size_t)b0.tid].name;
    const uint32_t p0 = b0.pos, p1 = b1.pos;
    auto fetchRef = [&](uint32_t from, uint32_t to) {
        // A fetch that returns fewer bases shortens REF to what was read, and a failed one leaves
        // it empty for the callers to reject.
        r.ref.assign(to - from, 'N');
        const int64_t got = reference.fetch(chrom, from, to, r.ref.data());
        r.ref.resize(got > 0 ? (size_t)got : 0);
    };
    // Here each consensus replaces [p0, p1). With p0 = 100, p1 = 150 and an 80-base consensus, POS
    // is 101, END 150 and SVLEN 30. An insertion with no reference span between its ends takes the
    // breakend form below.
    if ((type == SIG_INS && p0 < p1) || type == SIG_DEL || type == SIG_LARGE_DEL) {
        if (p1 <= p0)
            return false;
        fetchRef(p0, p1);
        if (r.ref.empty())
            return false;
        r.pos = p0 + 1;
        r.end = p0 + (uint32_t)r.ref.size();
        r.spanBegin = p0;
        r.spanEnd = p1;
        for (const std::string& s : c.consensuses) {
            r.alts.push_back(s);
            r.svlen.push_back((int64_t)s.size() - (int64_t)r.ref.size());
        }
        return true;
    }
    // A '+' first end keeps the base before the junction: that base's
    // position is POS, as REF must be the base at POS.
    const bool plus = b0.ori;
    // There is no base before position 0, and p0 - 1 would wrap.
    if (plus && p0 == 0)
        return false;
    const uint32_t at = plus ? p0 - 1 : p0;
    fetchRef(at, at + 1);
    if (r.ref.size() != 1)
        return false;
    r.pos = r.end = at + 1;
    r.spanBegin = at;
    r.spanEnd = at + 1;
    const char bracket = b1.ori ? ']' : '[';
    // The mate position is 1-based: for p1 = 500 a '+' end names base 500, the last one before the
    // junction, and a '-' end names 501, the first one after it.
    const uint32_t matePos = b1.ori ? p1 : p1 + 1;
    std::string mate;
    mate += bracket;
    mate += contigs.list[(size_t)b1.tid].name;
    appendf(mate, ":%u", matePos);
    mate += bracket;
    for (const std::string& s : c.consensuses) {
        r.alts.push_back(plus ? r.ref + s + mate : mate + s + r.ref);
        r.svlen.push_back((int64_t)s.size() - 1);
    }
    return true;
}

// The VCF line of a record; phased (haplotype ha of g0 known) with the
// phase set and the alleles in haplotype order.
std::string recordLine(const SVCalledCandidate& c, const char* chrom, int32_t type, const RecordAlleles& r,
                       const std::vector<double>& af, int32_t g0, int32_t g1, bool phased, int32_t ha, bool debug)
{
    // saveRecord admits only lists with one depth more than there are consensuses, so depth[0]
    // exists and AF has one value per ALT.
    const std::vector<int32_t>& depth = c.alleleDepths;
    std::string line;
    appendf(line, "%s\t%u\t.\t%s\t", chrom, r.pos, r.ref.c_str());
    for (size_t i = 0; i < r.alts.size(); ++i) {
        if (i)
            line += ',';
        line += r.alts[i];
    }
    appendf(line, "\t60\t.\tSVTYPE=%s;SVLEN=", svTypeName(type));
    for (size_t i = 0; i < r.svlen.size(); ++i)
        appendf(line, i ? ",%d" : "%d", (int)r.svlen[i]);
    line += ";AF=";
    for (size_t i = 0; i < af.size(); ++i)
        appendf(line, i ? ",%.3f" : "%.3f", af[i]);
    appendf(line, ";END=%u", r.end);
    if (debug)
        appendf(line, ";CID=%u;RID=%u", (unsigned)c.clusterId, (unsigned)c.regionId);
    line += phased ? "\tGT:AD:PID:PGT\t" : "\tGT:AD\t";
    appendf(line, "%d/%d:%d", g0, g1, depth[0]);
    for (size_t i = 1; i < depth.size(); ++i)
        appendf(line, ",%d", depth[i]);
    if (phased) {
        // GT keeps the alleles in index order; only PGT shows the haplotype order. For alleles 0
        // and 1, an ha of 0 prints 0|1 and any other value prints 1|0.
        if (ha == 0)
            appendf(line, ":%s:%d|%d", c.phaseSetId.c_str(), g0, g1);
        else
            appendf(line, ":%s:%d|%d", c.phaseSetId.c_str(), g1, g0);
    }
    line += '\n';
    return line;
}

} // namespace

void SvCaller::saveRecord(VCFWriter& w, const SVCalledCandidate& c)
{
    if (!c.isSplit)
        return;
    if (param.debug >= 2) {
        std::string text = "Save record : ";
        c.appendLine(text, contigs);
        text += '\n';
        fputs(text.c_str(), stderr);
    }
    // Alleles without a sequence or a depth each could not fill SVLEN, AF and AD.
    if (c.consensuses.empty() || c.alleleDepths.size() != c.consensuses.size() + 1)
        return;
    int32_t type = SIG_BND;
    int64_t size = 0;
    svTypeAndSize(c, param, type, size);
    // A breakend is not held to min_sv_size, because svTypeAndSize gives it no size.
    if (type != SIG_BND && size < param.min_sv_size)
        return;
    std::vector<double> af;
    int32_t g0 = 0, g1 = 0;
    if (!callGenotype(c.alleleDepths, param, af, g0, g1))
        return;
    const SvBnd& b0 = c.bnds[0];
    const SvBnd& b1 = c.bnds[1];
    // recordAlleles indexes the contig list with both tids and does not check them itself.
    if (b0.tid < 0 || (size_t)b0.tid >= contigs.list.size() || b1.tid < 0 ||
        (size_t)b1.tid >= contigs.list.size() || !reference)
        return;
    const char* chrom = contigs.list[(size_t)b0.tid].name;
    RecordAlleles r;
    if (!recordAlleles(c, type, contigs, *reference, r))
        return;

    const bool phasedMode = c.phaseMode == 2 || c.phaseMode == 3;
    int32_t ha = -1, hb = -1;
    if (phasedMode) {
        ha = alleleHap(c, g0);
        hb = alleleHap(c, g1);
    }
    const bool phased = ha >= 0 && hb >= 0;

    // Reached only after the last rejection, so a contig whose candidates all fail is not opened.
    // A currentContig of -1 means there is none to finish.
    if (b0.tid != currentContig) {
        if (currentContig != -1)
            (void)w.finishContig();
        w.startContig(chrom);
        currentContig = b0.tid;
    }
    const std::string line = recordLine(c, chrom, type, r, af, g0, g1, phased, ha, param.debug != 0);
    if (w.out->write(line.data(), line.size()) != (ssize_t)line.size())
        throw RuntimeError(formatError("%s: Failed to write to file %s, %s\n", "LongReadSV",
                                       redactSecrets(w.path).c_str(), w.out->strerror()));
    // Added only after the whole line is written, since a short write throws above; the index thus
    // gets no entry for a failed record.
    w.indexCache.add(r.spanBegin, r.spanEnd);
}
