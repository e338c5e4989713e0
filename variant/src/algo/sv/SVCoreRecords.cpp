/*
 * Packs the clip and anchor texts of a point into pooled 2-bit words and decodes them again, and
 * supplies the activity, support, scoring and header helpers for these records. encodePoint takes
 * zeroed words from a WordArena and ORs codes into them; the text getters read the same slots and
 * undo the orientation, so both sides must change together. Points refer to their words by raw
 * pointer, hence the arena has to outlive them. Activity and support go through the group index
 * first and fall back to the point's own fields when it names no group.
 */
#include "algo/sv/SVCoreRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

#define SV_HEADER_COMMON                                                                                       \
    "##fileformat=VCFv4.1\n"                                                                                   \
    "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise "      \
    "variants\">\n"                                                                                            \
    "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise "      \
    "variants\">\n"                                                                                            \
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this "       \
    "record\">\n"                                                                                              \
    "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"               \
    "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"                    \
    "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT "          \
    "alleles\">\n"                                                                                             \
    "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"                    \
    "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"                          \
    "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"                     \
    "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"                                 \
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"                                        \
    /* Records carry GT:AD: AD is declared so readers need not guess. */                                      \
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the "  \
    "order listed\">\n"

constexpr char kHeaderSyn[] = SV_HEADER_COMMON
    "##ALT=<ID=INV,Description=\"Inversion\">\n"
    "##ALT=<ID=DUP,Description=\"Duplication\">\n"
    "##ALT=<ID=DEL,Description=\"Deletion\">\n"
    "##ALT=<ID=INS,Description=\"Insertion\">\n";

constexpr char kHeaderBnd[] = SV_HEADER_COMMON
    "##ALT=<ID=BND,Description=\"Breakend\">\n"
    "##ALT=<ID=INS,Description=\"Insertion\">\n";

#undef SV_HEADER_COMMON

// The initialisers bind to the fields by position and all are const char*, so a swapped pair would
// still compile; keep this order in step with SvTypeTable.
const SvTypeTable kTypeTable = {"INS", "BND", "L", "R", "FUS", "DEL", "DUP", "INV", kHeaderSyn, kHeaderBnd};

constexpr std::array<int8_t, 256> buildCodeTable()
{
    std::array<int8_t, 256> t{};
    // Zero is the code of A, so the slots must be set to -1 before the four letters are filled in;
    // lower-case letters and N therefore stay invalid.
    for (int8_t& v : t)
        v = -1;
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}

// A table rather than a switch: random bases would mispredict every branch.
constexpr std::array<int8_t, 256> kCode = buildCodeTable();

// Code of a base letter; -1 (reported, the slot keeps code 0) for any other.
inline int baseCode(char c)
{
    const int code = kCode[static_cast<unsigned char>(c)];
    if (code < 0)
        fprintf(stderr, "Invalid base %c\n", c);
    return code;
}

// The words are zeroed, so an invalid letter leaves its slot at 0 and never
// touches a neighbour.
inline void putCode(BASE_BIN_TYPE* words, size_t slot, int code, bool complement)
{
    // 3 - code swaps A (0) with T (3) and C (1) with G (2). Slot 33 lands in word 1 at bit 2.
    if (code >= 0)
        words[slot / 32] |= uint64_t(complement ? 3 - code : code) << (2 * (slot % 32));
}

// An 'R' range is turned back as a whole after decoding. A letter without a code left its slot at
// 0, so N comes back as A from an 'L' point and as T from an 'R' point.
std::string decodeRange(const PointMtStruct& p, size_t from, size_t n)
{
    std::string s(n, 'A');
    for (size_t i = 0; i < n; ++i)
        s[i] = "ACGT"[packedCode(p.bases, from + i)];
    return p.orient == 'R' ? reverseComplement(s) : s;
}

} // namespace

bool isPointActive(const PointMtStruct& p, const std::vector<PMUGroup>& groups)
{
    if (p.group >= 0 && size_t(p.group) < groups.size())
        return groups[size_t(p.group)].active != 0;
    return p.active != 0;
}

// A grouped point's own active byte is left as it was, so its state has to be read through
// isPointActive.
void deactivatePoint(PointMtStruct& p, std::vector<PMUGroup>& groups)
{
    if (p.group >= 0 && size_t(p.group) < groups.size())
        groups[size_t(p.group)].active = 0;
    else
        p.active = 0;
}

uint32_t groupMemberSupport(const PMUGroup& group, const PointMap& points)
{
    uint32_t sum = 0;
    for (const PMUMember& m : group.members) {
        const auto it = points.find(m.contig);
        if (it != points.end() && m.index < it->second.size())
            sum += it->second[m.index].support;
    }
    return sum;
}

uint32_t pointReadSupport(const PointMtStruct& p, const std::vector<PMUGroup>& groups, const PointMap& points)
{
    if (p.group < 0 || size_t(p.group) >= groups.size())
        return p.support;
    return groupMemberSupport(groups[size_t(p.group)], points);
}

void releaseJunctionMap(JunctionMap& map) { map.clear(); }

RPRangeVectors makeRangeVectors() { return RPRangeVectors(3, std::vector<RPRangeByContig>(2)); }

IntervalMaps makeIntervalMaps() { return IntervalMaps(2); }

void registerInterval(IntervalMaps& maps, char orient, const std::string& contig, uint32_t pos)
{
    ++maps[orient == 'L' ? 0 : 1][contig][pos];
}

double scoreTerm(const ScoreTriple& t, double x)
{
    if (x <= t.low)
        return 0;
    // Capping x at high bounds the term: {10, 20, 1.4} gives 7 at x = 15 and 14 from x = 20 on. A
    // negative slope makes the term a penalty.
    return t.slope * (std::min(x, t.high) - t.low);
}

QualScore QualScore::driverModel()
{
    QualScore q;
    q.t = {{{6.0, 40.0, 11.0 / 34.0},
            {20.0, 40.0, 0.1},
            {10.0, 20.0, 1.4},
            {0.0, 2.0, -15.0},
            {0.0, 10.0, 3.2},
            {-600.0, 0.0, 1.0 / 60.0},
            {-1000.0, -500.0, 0.02},
            {5.0, 10.0, 0.2},
            {0.0, 20.0, -1.5},
            {20.0, 50.0, 1.0 / 3.0}}};
    return q;
}

double QualScore::evaluate(int flag, const std::array<double, 9>& x) const
{
    double s = 0;
    // Terms 5 and 6 have negative ranges, so their inputs are negated and a smaller x scores
    // higher: x5 = 120 becomes -120 and yields (-120 + 600) / 60 = 8, while 600 or more yields 0.
    for (int i = 0; i < 8; ++i)
        s += scoreTerm(t[size_t(i)], i == 5 || i == 6 ? -x[size_t(i)] : x[size_t(i)]);
    const double last = scoreTerm(t[8], x[8]);
    s += flag == 0 ? last / 10 : last;
    // The comparison is also false for a NaN sum, which thus returns 0.
    return s > 0 ? s : 0;
}

const SvTypeTable& svTypeTable() { return kTypeTable; }

BASE_BIN_TYPE* WordArena::take(size_t n)
{
    // Words left over in the old block are abandoned. Blocks are separate allocations, so growing
    // the vector leaves pointers handed out earlier valid.
    if (blocks_.empty() || capacity_ - used_ <= n) {
        capacity_ = std::max(blockWords_, n);
        blocks_.emplace_back(new BASE_BIN_TYPE[capacity_]);
        used_ = 0;
    }
    BASE_BIN_TYPE* w = blocks_.back().get() + used_;
    used_ += n;
    // new[] leaves the words uninitialised and putCode only ORs bits in, so they have to be zeroed
    // here.
    std::memset(w, 0, n * sizeof(BASE_BIN_TYPE));
    return w;
}

bool encodePoint(PointMtStruct& p, std::string_view alt, std::string_view ref, WordArena& arena)
{
    // Longer texts would overflow the 16-bit lengths while the words are
    // sized from the whole text.
    if (alt.size() > kMaxPointText || ref.size() > kMaxPointText)
        return false;
    p.clipLen = uint16_t(alt.size());
    p.anchorLen = uint16_t(ref.size());
    BASE_BIN_TYPE* w = arena.take(packedWordCount(alt.size() + ref.size()));
    size_t slot = 0;
    // The slot counter runs on across both calls, so the clip fills slots 0 to clipLen - 1 in
    // either orientation. For 'R', alt AC and ref GG are stored as GT then CC;
    // reverse-complementing the whole on decoding gives GGAC, the anchor followed by the clip.
    auto put = [&](std::string_view text) {
        if (p.orient == 'L') {
            for (const char c : text)
                putCode(w, slot++, baseCode(c), false);
        } else {
            for (size_t i = text.size(); i-- > 0;)
                putCode(w, slot++, baseCode(text[i]), true);
        }
    };
    put(alt);
    put(ref);
    p.bases = w;
    return true;
}

std::string pointClipText(const PointMtStruct& p) { return decodeRange(p, 0, p.clipLen); }

std::string pointAnchorText(const PointMtStruct& p) { return decodeRange(p, p.clipLen, p.anchorLen); }

std::string pointFullText(const PointMtStruct& p) { return decodeRange(p, 0, size_t(p.clipLen) + p.anchorLen); }
