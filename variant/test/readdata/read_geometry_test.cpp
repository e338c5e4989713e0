// Read decoding and geometry: the edge cases of the CIGAR walk, aligned
// intervals and clip lengths, and a property check against pysam
// (cigarstring, get_blocks, get_aligned_pairs) over simulated and
// htslib-test reads.
#include "readdata/BAMHandle.h"
#include "readdata/Read.h"
#include "readdata/bam1.h"

#include "support/SimulatedReads.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

using namespace variant;

namespace {

// Packs one CIGAR operation the BAM way: the length in the upper 28 bits, the operation code in
// the lower 4. The code is the letter's index in kCigarLetters, so the letter must occur there.
// 10M, with M at index 0, gives 10 << 4 = 160.
uint32_t op(uint32_t length, char letter) { return length << 4 | (uint32_t)(strchr(kCigarLetters, letter) - kCigarLetters); }

// A read from a CIGAR text like "5S10M2I10M".
std::unique_ptr<BAMRead> makeRead(const std::string& cigarText, int32_t pos, const std::string& aux = "")
{
    std::vector<uint32_t> cigar;
    // n gathers the digits of one length, qlen the number of bases the read needs.
    uint32_t n = 0, qlen = 0;
    for (char c : cigarText) {
        if (isdigit((unsigned char)c)) {
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        cigar.push_back(op(n, c));
        // Only operations that use up bases count: 5S10M2I10M needs 5 + 10 + 2 + 10 = 27, while
        // deletions and hard clips add nothing.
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
    // The record is released before the read is returned, so the read must not depend on it any
    // more.
    bam1_destroy(b);
    return r;
}

// One step of the walk with half-open ranges on reference and read. The defaulted comparison lets
// whole vectors be compared.
struct Block {
    uint32_t refStart, refEnd, queryStart, queryEnd, kind;
    bool operator==(const Block&) const = default;
};

// Runs the walk over the window from begin to end, keeping the kinds in mask. After each step
// refPos and queryPos stand at the block's end, so they serve as its end values.
std::vector<Block> walk(const Read& r, uint32_t begin, uint32_t end, uint32_t mask)
{
    std::vector<Block> out;
    CigarWalk w;
    r.initCigarWalk(w, begin, end, mask);
    while (r.nextCigarBlock(w))
        out.push_back({w.blockRefStart, w.refPos, w.blockQueryStart, w.queryPos, w.kind});
    return out;
}

}  // namespace

TEST(ReadGeometry, CigarWalkEdgeCases)
{
    auto r = makeRead("5S10M2I10M", 100);
    // The soft clip takes query 0 to 5, so the first match starts at query 5. The insertion is not
    // reported, but it still moves the query from 15 to 17.
    EXPECT_EQ(walk(*r, 100, 200, KIND_MATCH), (std::vector<Block>{{100, 110, 5, 15, 1}, {110, 120, 17, 27, 1}}));
    // An insertion covers no reference, so its reference range is empty, 110 to 110, while its
    // query range holds two bases.
    EXPECT_EQ(walk(*r, 100, 200, KIND_MATCH | KIND_INS),
              (std::vector<Block>{{100, 110, 5, 15, 1}, {110, 110, 15, 17, 2}, {110, 120, 17, 27, 1}}));

    auto m = makeRead("10M", 100);
    CigarWalk w;
    // The window lies inside a single match from 100 to 110. It cuts 105 - 100 = 5 bases on the
    // left and 110 - 108 = 2 on the right, and the query range shrinks with it to 5 to 8.
    m->initCigarWalk(w, 105, 108, KIND_MATCH);
    ASSERT_TRUE(m->nextCigarBlock(w));
    EXPECT_EQ(w.blockRefStart, 105u);
    EXPECT_EQ(w.refPos, 108u);
    EXPECT_EQ(w.leftCut, 5u);
    EXPECT_EQ(w.rightCut, 2u);
    EXPECT_EQ(w.blockQueryStart, 5u);
    EXPECT_EQ(w.queryPos, 8u);
    // Both neighbours count as match, since the window's edges fall within the same operation.
    EXPECT_EQ(w.prevKind, 1u);
    EXPECT_EQ(w.nextKind, 1u);
    EXPECT_FALSE(m->nextCigarBlock(w));
}

TEST(ReadGeometry, AlignmentClipsAndNames)
{
    int32_t s = 0, e = 0;
    auto d = makeRead("10M5D10M", 100);
    // The deletion covers 110 to 115, so the window starts where the read has no base. The
    // interval then begins at query 10, the first base after the gap, and ends at 20, the end of
    // the read.
    ASSERT_TRUE(d->getAlignment(112, 130, s, e));
    EXPECT_EQ(s, 10);
    EXPECT_EQ(e, 20);
    // The read covers 100 to 125 with the end excluded, so a window from 125 on does not touch it.
    EXPECT_FALSE(d->getAlignment(125, 130, s, e));

    auto c = makeRead("3H5S20M4S", 50);
    // Soft clips extend the span and hard clips do not: 50 - 5 = 45, and 50 + 20 + 4 = 74.
    EXPECT_EQ(c->unclippedStart(), 45u);
    EXPECT_EQ(c->unclippedEnd(), 74u);
    int32_t lead, trail;
    c->clipLengths(lead, trail);
    EXPECT_EQ(std::make_pair(lead, trail), std::make_pair(5, 4));
    c->hardClipLengths(lead, trail);
    EXPECT_EQ(std::make_pair(lead, trail), std::make_pair(3, 0));
    // 1 - 2 would fall below zero; the unsigned start stops at 0 instead of wrapping around.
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
    // A second call must return the same pointer, so callers can hold on to it while the read
    // lives.
    EXPECT_EQ(b1, r->getBases());
    EXPECT_EQ(std::string((const char*)b1, 4), "AAAA");
    // Asked twice, as a missing tag must also be reported as missing on a repeated call.
    EXPECT_EQ(r->getBI(), nullptr);
    EXPECT_EQ(r->getBI(), nullptr);
    // Without a CIGAR the read still covers one position: 7 + 1 = 8.
    EXPECT_EQ(makeRead("", 7)->end, 8u);

    // A text tag is two letters, the type Z, the text and a closing zero byte. It needs one
    // character per base, so four here; the three below make getBI throw.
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
    // These are set on the read after it was built, so the output must take them from the read and
    // not from the source record.
    w->tid = 3;
    w->mtid = 2;
    w->flag = 0x400;
    bam1_t out{};
    ASSERT_TRUE(w->toBam(&out));
    // The PG entry takes 5 bytes: two for the tag, one for the type, one for the "x" and one for
    // the closing zero. The buffer keeps room for them, while the data length no longer counts
    // them.
    EXPECT_EQ(out.m_data, out.data_len + 5);   // exactly the source record, PG removed after
    EXPECT_EQ(bam1_aux_find(&out, "PG"), nullptr);
    EXPECT_NE(bam1_aux_find(&out, "XY"), nullptr);
    EXPECT_EQ(out.core.tid, 3);
    EXPECT_EQ(out.core.mtid, 2);
    EXPECT_EQ(out.core.flag, 0x400);
    EXPECT_EQ(out.cached_end, 14u);
    // The buffer filled by toBam belongs to the caller and is released with free.
    std::free(out.data);

    // Read::toBam: no aux, bin from pos and end.
    bam1_t plain{};
    // The qualified name calls the base version, even though the object is a BAMRead.
    ASSERT_TRUE(w->Read::toBam(&plain));
    EXPECT_EQ(plain.aux_len, 0);
    EXPECT_EQ(plain.core.bin, reg2bin(10, 14));
    std::free(plain.data);
}

// Every read of real and simulated files: our CIGAR text, match blocks and
// aligned intervals agree with pysam.
TEST(ReadGeometry, AgreesWithPysam)
{
    SimulatedReads sim(1500, 9);
    std::vector<std::string> files = {sim.bam, "/usr/share/htslib-test/test/colons.bam"};
    std::string script = sim.dir.file("dump.py");
    std::ofstream(script) << R"(import pysam, sys
for path in sys.argv[1:]:
    for r in pysam.AlignmentFile(path, 'rb', check_sq=False):
        if r.is_unmapped or r.cigartuples is None:
            continue
        blocks = ';'.join('%d-%d' % b for b in r.get_blocks())
        pairs = ';'.join('%d:%d' % (q, p) for q, p in r.get_aligned_pairs(matches_only=True))
        ops = ','.join('%d.%d' % t for t in r.cigartuples)
        print(r.query_name, r.flag, r.reference_start, r.cigarstring, ops, blocks, pairs, sep='\t')
)";
    for (const std::string& file : files) {
        // A file that cannot be opened is skipped, so the test also runs where the htslib samples
        // are not installed.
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
        // The same record pointer goes into every read call, and the record is destroyed once
        // after the loop.
        bam1_t* b = nullptr;
        size_t row = 0, checked = 0;
        while (h->bam_read1(b) > 0) {
            // The script skips the same reads, those unmapped or without a CIGAR. Both filters
            // must stay alike, or rows and reads would no longer line up.
            if ((b->core.flag & 4) || b->core.n_cigar_op == 0)
                continue;
            ASSERT_LT(row, rows.size());
            std::vector<std::string> f;
            std::istringstream in(rows[row++]);
            for (std::string x; std::getline(in, x, '\t');)
                f.push_back(x);
            // Splitting drops an empty last field, so the list is filled up to the seven columns
            // that the script prints.
            f.resize(7);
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
            std::map<uint32_t, uint32_t> queryOf;
            std::istringstream pairs(f[6]);
            for (std::string p; std::getline(pairs, p, ';');)
                queryOf[(uint32_t)std::stoul(p.substr(p.find(':') + 1))] = (uint32_t)std::stoul(p.substr(0, p.find(':')));
            for (auto [refBegin, qBegin] : queryOf)
                for (uint32_t span : {1u, 7u, 30u}) {
                    // The window's end must be an aligned base too; a window ending in a deletion
                    // or past the read has no value to compare with.
                    auto e = queryOf.find(refBegin + span);
                    if (e == queryOf.end())
                        continue;
                    int32_t s0, e0;
                    ASSERT_TRUE(r.getAlignment(refBegin, refBegin + span, s0, e0));
                    EXPECT_EQ(s0, (int32_t)qBegin) << f[0] << " " << refBegin;
                    // The end is excluded, so it equals the query position of the base at refBegin
                    // + span.
                    EXPECT_EQ(e0, (int32_t)e->second) << f[0] << " " << refBegin;
                    ++checked;
                }
        }
        bam1_destroy(b);
        // Every row must have found its read; a read lost at the end of the file would show up
        // here.
        EXPECT_EQ(row, rows.size()) << file;
        // Guards against a run that passes because no window was ever compared.
        EXPECT_GT(checked, 0u) << file;
    }
}
