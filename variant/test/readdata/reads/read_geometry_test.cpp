// Read decoding and geometry: the edge cases of the CIGAR walk, aligned
// intervals and clip lengths, and a property check against pysam
// (cigarstring, cigartuples, get_blocks, get_aligned_pairs) over simulated
// and peer reads, clips included.
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/bam/bam1.h"

#include "support/SimulatedReads.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

using namespace variant;

namespace {

uint32_t op(uint32_t length, char letter) { return length << 4 | (uint32_t)(strchr(kCigarLetters, letter) - kCigarLetters); }

// A read from a CIGAR text like "5S10M2I10M".
std::unique_ptr<BAMRead> makeRead(const std::string& cigarText, int32_t pos, const std::string& aux = "")
{
    std::vector<uint32_t> cigar;
    uint32_t n = 0, qlen = 0;
    for (char c : cigarText) {
        if (isdigit((unsigned char)c)) {
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        cigar.push_back(op(n, c));
        if (cigarConsumesQuery(cigar.back() & 0xf))
            qlen += n;
        n = 0;
    }
    std::string bases(qlen, 'A');
    std::vector<uint8_t> quals(qlen, 30);
    bam1_t* b = bam1_init();
    EXPECT_EQ(bam1_build(b, "r1", 2, 0, 0, pos, 0, 60, (uint16_t)cigar.size(), cigar.data(), -1, -1, 0, (int32_t)qlen,
                         bases.c_str(), quals.data(), (int32_t)aux.size(), (const uint8_t*)aux.data()),
              0);
    auto r = std::make_unique<BAMRead>(b, nullptr, 0);
    bam1_destroy(b);
    return r;
}

struct Block {
    uint32_t refStart, refEnd, queryStart, queryEnd, kind;
    bool operator==(const Block&) const = default;
};

std::vector<Block> walk(const Read& r, uint32_t begin, uint32_t end, uint32_t mask)
{
    std::vector<Block> out;
    CigarWalk w;
    r.initCigarWalk(w, begin, end, mask);
    while (r.nextCigarBlock(w))
        out.push_back({w.blockRefStart, w.refPos, w.blockQueryStart, w.queryPos, w.kind});
    return out;
}

// Read bases of a clip from pysam's view of the read: every aligned base
// whose reference position lies in [s, e); an inserted base when the
// reference position after it lies in [s, e] (an insertion at either window
// edge belongs to the clip); a soft-clipped base by the position it would
// have (leading: its extended position, or pos unless soft clips are used;
// trailing likewise against the read's end).
struct ExpectedClip {
    bool any = false;
    int32_t readStart = 0, readEnd = 0;
    int64_t refStart = -1, refEnd = -1;   // -1: the edge base is not an aligned or soft-clipped base
};

enum class ClipKind { Plain, NoSoftClip, Extended };

ExpectedClip expectedClip(const std::vector<std::pair<int64_t, int64_t>>& pairs, const std::vector<std::pair<int, int>>& ops,
                          int64_t pos, int64_t end, int32_t len, int64_t begin, int64_t stop, ClipKind kind)
{
    int32_t lead = 0, trail = 0;
    for (size_t i = 0; i < ops.size() && (ops[i].first == 4 || ops[i].first == 5); ++i)
        lead += ops[i].first == 4 ? ops[i].second : 0;
    for (size_t i = ops.size(); i-- > 0 && (ops[i].first == 4 || ops[i].first == 5);)
        trail += ops[i].first == 4 ? ops[i].second : 0;
    const int64_t u = pos - lead, w = end + trail;
    const int64_t s = std::max(begin, kind == ClipKind::Extended ? u : pos);
    const int64_t e = std::min(stop, kind == ClipKind::Extended ? w : end);
    ExpectedClip x;
    if (s >= e)
        return x;
    int64_t lastRef = pos - 1;
    for (auto [q, r] : pairs) {
        if (q < 0) {
            lastRef = r;
            continue;
        }
        bool in;
        int64_t at = -1;
        if (r >= 0) {
            in = s <= r && r < e;
            at = r;
            lastRef = r;
        } else if (q < lead || q >= len - trail) {
            at = q < lead ? u + q : end + (q - (len - trail));
            if (kind == ClipKind::Plain)
                in = q < lead ? s == pos : e == end;
            else if (kind == ClipKind::NoSoftClip)
                in = false;
            else
                in = at >= 0 && s <= at && at < e;
        } else {
            // Past the aligned part, the extended span counts by position:
            // an insertion at its edge lies outside a window beyond it.
            const int64_t x = lastRef + 1;
            in = s <= x && x <= e && !(kind == ClipKind::Extended && ((x == pos && e <= pos) || (x == end && s >= end)));
        }
        if (!in)
            continue;
        if (!x.any) {
            x.any = true;
            x.readStart = (int32_t)q;
            x.refStart = kind == ClipKind::Plain && at >= 0 && r < 0 ? -1 : at;
        }
        x.readEnd = (int32_t)q + 1;
        x.refEnd = at >= 0 && !(kind == ClipKind::Plain && r < 0) ? at + 1 : -1;
    }
    return x;
}

// Clips of one read over windows around its edges and inside it, against
// the expectation above. Reads with skips, pads or backward steps are left
// out: their reference edges follow other rules.
void checkClips(BAMRead& r, const std::string& opsText, const std::string& pairsText, size_t& checked)
{
    std::vector<std::pair<int, int>> ops;
    std::istringstream opsIn(opsText);
    for (std::string t; std::getline(opsIn, t, ',');) {
        ops.emplace_back(std::stoi(t.substr(0, t.find('.'))), std::stoi(t.substr(t.find('.') + 1)));
        if (ops.back().first == 3 || ops.back().first == 6 || ops.back().first == 9)
            return;
    }
    if (r.len == 0)
        return;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    std::istringstream pairsIn(pairsText);
    for (std::string p; std::getline(pairsIn, p, ';');) {
        std::string a = p.substr(0, p.find(':')), b = p.substr(p.find(':') + 1);
        pairs.emplace_back(a == "-" ? -1 : std::stoll(a), b == "-" ? -1 : std::stoll(b));
    }
    const int64_t pos = r.pos, end = r.end, mid = (pos + end) / 2;
    std::vector<int64_t> begins = {pos - 12, pos - 3, pos, pos + 1, mid, end - 1, end, end + 2};
    // Windows edged at sampled bases and at every insertion and deletion.
    int64_t lastRef = pos - 1;
    for (auto [q, ref] : pairs) {
        if ((ref >= 0 && q >= 0 && (q % 17 == 3 || q + 1 == r.len)) || (q < 0 && ref >= 0))
            begins.push_back(ref), begins.push_back(ref + 1);
        if (ref < 0 && lastRef >= pos)
            begins.push_back(lastRef + 1);
        lastRef = ref >= 0 ? ref : lastRef;
    }
    for (int64_t b : begins)
        for (int64_t span : {1, 4, 25, 400}) {
            const int64_t begin = std::max<int64_t>(b, 0), stop = begin + span;
            for (ClipKind kind : {ClipKind::Plain, ClipKind::NoSoftClip, ClipKind::Extended}) {
                ExpectedClip x = expectedClip(pairs, ops, pos, end, r.len, begin, stop, kind);
                ReadClip clip;
                bool got;
                if (kind == ClipKind::Plain) {
                    got = r.getClipAlignment((Locus)begin, (Locus)stop, clip);
                } else {
                    std::vector<ReadClip> clips;
                    makeReadClips((Locus)begin, (Locus)stop, 0, {&r}, clips, kind == ClipKind::NoSoftClip ? (int)CLIP_NO_SOFTCLIP : 0);
                    got = !clips.empty();
                    if (got)
                        clip = clips[0];
                }
                const std::string where = std::string(r.qname) + " " + r.cigarString() + " [" + std::to_string(begin) +
                                          "," + std::to_string(stop) + ") kind " + std::to_string((int)kind);
                ASSERT_EQ(got, x.any) << where;
                if (!got)
                    continue;
                EXPECT_EQ(clip.readStart, x.readStart) << where;
                EXPECT_EQ(clip.readEnd, x.readEnd) << where;
                if (x.refStart >= 0) {
                    EXPECT_EQ((int64_t)clip.refStart, x.refStart) << where;
                }
                if (x.refEnd >= 0) {
                    EXPECT_EQ((int64_t)clip.refEnd, x.refEnd) << where;
                }
                ++checked;
            }
        }
}

}  // namespace

TEST(ReadGeometry, CigarWalkEdgeCases)
{
    auto r = makeRead("5S10M2I10M", 100);
    EXPECT_EQ(walk(*r, 100, 200, KIND_MATCH), (std::vector<Block>{{100, 110, 5, 15, 1}, {110, 120, 17, 27, 1}}));
    EXPECT_EQ(walk(*r, 100, 200, KIND_MATCH | KIND_INS),
              (std::vector<Block>{{100, 110, 5, 15, 1}, {110, 110, 15, 17, 2}, {110, 120, 17, 27, 1}}));

    auto m = makeRead("10M", 100);
    CigarWalk w;
    m->initCigarWalk(w, 105, 108, KIND_MATCH);
    ASSERT_TRUE(m->nextCigarBlock(w));
    EXPECT_EQ(w.blockRefStart, 105u);
    EXPECT_EQ(w.refPos, 108u);
    EXPECT_EQ(w.leftCut, 5u);
    EXPECT_EQ(w.rightCut, 2u);
    EXPECT_EQ(w.blockQueryStart, 5u);
    EXPECT_EQ(w.queryPos, 8u);
    EXPECT_EQ(w.prevKind, 1u);
    EXPECT_EQ(w.nextKind, 1u);
    EXPECT_FALSE(m->nextCigarBlock(w));
}

TEST(ReadGeometry, AlignmentClipsAndNames)
{
    int32_t s = 0, e = 0;
    auto d = makeRead("10M5D10M", 100);
    ASSERT_TRUE(d->getAlignment(112, 130, s, e));
    EXPECT_EQ(s, 10);
    EXPECT_EQ(e, 20);
    EXPECT_FALSE(d->getAlignment(125, 130, s, e));

    auto c = makeRead("3H5S20M4S", 50);
    EXPECT_EQ(c->unclippedStart(), 45u);
    EXPECT_EQ(c->unclippedEnd(), 74u);
    int32_t lead, trail;
    c->clipLengths(lead, trail);
    EXPECT_EQ(std::make_pair(lead, trail), std::make_pair(5, 4));
    c->hardClipLengths(lead, trail);
    EXPECT_EQ(std::make_pair(lead, trail), std::make_pair(3, 0));
    EXPECT_EQ(makeRead("2S10M", 1)->unclippedStart(), 0u);
    EXPECT_EQ(c->cigarString(), "3H5S20M4S");
    EXPECT_EQ(makeRead("", 7)->cigarString(), "");
    // Without a read group: no contig name, and the malformed mark.
    EXPECT_EQ(c->contigName(), nullptr);
    EXPECT_TRUE(c->marks & MARK_MALFORMED_NCIGAR);
}

TEST(ReadGeometry, BasesAndBiBdTexts)
{
    auto r = makeRead("4M", 10);
    EXPECT_EQ(r->end, 14u);
    const uint8_t* b1 = r->getBases();
    EXPECT_EQ(b1, r->getBases());
    EXPECT_EQ(std::string((const char*)b1, 4), "AAAA");
    EXPECT_EQ(r->getBI(), nullptr);
    EXPECT_EQ(r->getBI(), nullptr);
    EXPECT_EQ(makeRead("", 7)->end, 8u);

    std::string bi = std::string("BIZ") + "@@@@" + '\0';
    EXPECT_STREQ(makeRead("4M", 10, bi)->getBI(), "@@@@");
    std::string shortBi = std::string("BIZ") + "@@@" + '\0';
    EXPECT_THROW(makeRead("4M", 10, shortBi)->getBI(), RuntimeError);
    // A BI tag that is not text is treated as absent, never read as text.
    std::string intBi = std::string("BIi") + std::string("\x01\x02\x03\x04", 4);
    EXPECT_EQ(makeRead("4M", 10, intBi)->getBI(), nullptr);

    // Written back: no PG tag, the read's own tid, mtid and flag.
    std::string pg = std::string("PGZ") + "x" + '\0' + "XYi" + std::string("\x05\0\0\0", 4);
    auto w = makeRead("4M", 10, pg);
    w->tid = 3;
    w->mtid = 2;
    w->flag = 0x400;
    bam1_t out{};
    ASSERT_TRUE(w->toBam(&out));
    EXPECT_EQ(out.m_data, out.data_len + 5);   // exactly the source record, PG removed after
    EXPECT_EQ(bam1_aux_find(&out, "PG"), nullptr);
    EXPECT_NE(bam1_aux_find(&out, "XY"), nullptr);
    EXPECT_EQ(out.core.tid, 3);
    EXPECT_EQ(out.core.mtid, 2);
    EXPECT_EQ(out.core.flag, 0x400);
    EXPECT_EQ(out.cached_end, 14u);
    std::free(out.data);

    // Read::toBam: no aux, bin from pos and end.
    bam1_t plain{};
    ASSERT_TRUE(w->Read::toBam(&plain));
    EXPECT_EQ(plain.aux_len, 0);
    EXPECT_EQ(plain.core.bin, reg2bin(10, 14));
    std::free(plain.data);

    // More CIGAR operations than a record can count: refused, not truncated.
    std::vector<uint32_t> ops(0x10000, 1u << 4);
    w->cigar = reinterpret_cast<const uint8_t*>(ops.data());
    w->n_cigar_op = (uint32_t)ops.size();
    bam1_t tooLong{};
    EXPECT_FALSE(w->Read::toBam(&tooLong));
    std::free(tooLong.data);
}

// Every read of real and simulated files: our CIGAR text, match blocks and
// aligned intervals agree with pysam.
TEST(ReadGeometry, AgreesWithPysam)
{
    SimulatedReads sim(1500, 9);
    const std::string pysamData = "/usr/share/doc/python-pysam/tests/pysam_data/";
    std::vector<std::string> files = {sim.bam, "/usr/share/htslib-test/test/colons.bam", pysamData + "softclip.bam",
                                      pysamData + "ex3.bam"};
    std::string script = sim.dir.file("dump.py");
    std::ofstream(script) << R"(import pysam, sys
for path in sys.argv[1:]:
    for r in pysam.AlignmentFile(path, 'rb', check_sq=False):
        if r.is_unmapped or r.cigartuples is None:
            continue
        blocks = ';'.join('%d-%d' % b for b in r.get_blocks())
        pairs = ';'.join('%d:%d' % (q, p) for q, p in r.get_aligned_pairs(matches_only=True))
        ops = ','.join('%d.%d' % t for t in r.cigartuples)
        full = ';'.join('%s:%s' % ('-' if q is None else q, '-' if p is None else p) for q, p in r.get_aligned_pairs())
        print(r.query_name, r.flag, r.reference_start, r.cigarstring, ops, blocks, pairs, full, sep='\t')
)";
    for (const std::string& file : files) {
        std::ifstream probe(file);
        if (!probe)
            continue;
        std::vector<std::string> rows;
        {
            std::istringstream in(mustRun({"/usr/bin/python3", script, file}));
            for (std::string line; std::getline(in, line);)
                rows.push_back(line);
        }
        std::unique_ptr<BAMHandle> h(openBAMHandle(file, nullptr, false));
        ASSERT_EQ(h->readHeader(), 0);
        bam1_t* b = nullptr;
        size_t row = 0, checked = 0, clipsChecked = 0;
        while (h->bam_read1(b) > 0) {
            if ((b->core.flag & 4) || b->core.n_cigar_op == 0)
                continue;
            ASSERT_LT(row, rows.size());
            std::vector<std::string> f;
            std::istringstream in(rows[row++]);
            for (std::string x; std::getline(in, x, '\t');)
                f.push_back(x);
            f.resize(8);
            BAMRead r(b, nullptr, 0);
            ASSERT_EQ(std::string(r.qname), f[0]);
            EXPECT_EQ(r.cigarString(), f[3]);
            std::string blocks;
            for (const Block& k : walk(r, r.pos, r.end, KIND_MATCH))
                blocks += (blocks.empty() ? "" : ";") + std::to_string(k.refStart) + "-" + std::to_string(k.refEnd);
            EXPECT_EQ(blocks, f[5]) << f[0];
            // Windows whose both ends are aligned bases: the aligned
            // interval runs from the query base at the start to the one at
            // the end.
            // pysam's aligned pairs count a pad as a read base; the SAM
            // format (and the read's own length) do not.
            if (f[3].find('P') != std::string::npos)
                f[6].clear();
            std::map<uint32_t, uint32_t> queryOf;
            std::istringstream pairs(f[6]);
            for (std::string p; std::getline(pairs, p, ';');)
                queryOf[(uint32_t)std::stoul(p.substr(p.find(':') + 1))] = (uint32_t)std::stoul(p.substr(0, p.find(':')));
            for (auto [refBegin, qBegin] : queryOf)
                for (uint32_t span : {1u, 7u, 30u}) {
                    auto e = queryOf.find(refBegin + span);
                    if (e == queryOf.end())
                        continue;
                    int32_t s0, e0;
                    ASSERT_TRUE(r.getAlignment(refBegin, refBegin + span, s0, e0));
                    EXPECT_EQ(s0, (int32_t)qBegin) << f[0] << " " << refBegin;
                    EXPECT_EQ(e0, (int32_t)e->second) << f[0] << " " << refBegin;
                    ++checked;
                }
            checkClips(r, f[4], f[7], clipsChecked);
        }
        bam1_destroy(b);
        EXPECT_EQ(row, rows.size()) << file;
        EXPECT_GT(checked, 0u) << file;
        EXPECT_GT(clipsChecked, 0u) << file;
    }
}
