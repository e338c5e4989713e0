// Read clips of the long-read calling step on the hand-made BAM of
// svcaller_clips.py: clip ends per record, combination by read name, ends
// moved onto one record or the primary record named by the "SA" tag, and
// the pieces between them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/SvCaller.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "support/OpenedBams.h"
#include "longread_kit.h"
#include "support/RunCommand.h"

namespace {

// Home of svcaller_clips.py, which writes the test BAM and, when given "check", verifies a list of
// pieces against a BAM.
const std::string kDir = VARIANT_TEST_SOURCE_DIR + "/algo/sv/longread";

// Fixture around one engine on the generated BAM. clips() moves the engine's read window and fills
// reads, names and pieces: names holds the combined ends by read name, and pieces the stretches
// cut between two ends.
class SvCallerClips : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const CommandResult r = runCommand({"/usr/bin/python3", kDir + "/svcaller_clips.py", dir().path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Created on first use and kept until the process ends, so the files written once by the suite
    // setup serve each test.
    static ScratchDir& dir()
    {
        static ScratchDir d;
        return d;
    }

    SvCallerClips()
        : bams({dir().file("clips.bam")}), cache(bams.handles, {}), reference(dir().file("ref.fa").c_str())
    {
        // SvCaller is handed the contigs, so they are filled before it is made; caller and engine
        // are pointers so that they can be set this late.
        reference.getContigs(contigs.list, contigs.index);
        caller = std::make_unique<SvCaller>(param, &reference, contigs, &cache);
        engine = std::make_unique<SvCaller::Engine>(*caller);
    }

    void clips(Locus begin, Locus end, bool checkNames, const std::map<std::string, SvReadEvidence>& support)
    {
        // The order matters: choose the contig, load the window, then cut clips from what is
        // loaded. Both pairs of bounds that getReadClips() takes get the same window here.
        engine->reads->setContig("1");
        engine->reads->advance(begin, end);
        engine->getReadClips(*engine->reads, begin, end, checkNames, support, begin, end, reads, names, pieces);
    }
    // Null means that the read has no piece. The pointer goes into pieces, so it must not be kept
    // across another clips() call.
    const AlignedClip* piece(const std::string& name)
    {
        for (const AlignedClip& p : pieces)
            if (name == p.read->qname)
                return &p;
        return nullptr;
    }
    // The range is half-open: 1000 to 3000 gives 2,000 bases.
    std::string refBases(uint32_t from, uint32_t to)
    {
        std::string s(to - from, 'N');
        EXPECT_EQ(reference.fetch("1", from, to, s.data()), (int64_t)(to - from));
        return s;
    }

    OpenedBams bams;
    ReadCache cache;
    FAHandle reference;
    SvContigs contigs;
    LongReadSV::Param param;
    std::unique_ptr<SvCaller> caller;
    // Declared after caller and so destroyed before it, since the engine is built on that caller.
    std::unique_ptr<SvCaller::Engine> engine;
    std::vector<Read*> reads;
    std::map<std::string, ReadSvClip> names;
    std::vector<AlignedClip> pieces;
};

// pos, apos, off of an end; pos -1 for no end.
struct End {
    // off counts along the stored bases, apos along the read's own direction. They agree on a
    // forward read; on the 5,100-base reverse read rev900, off 100 becomes apos 5099 - 100 = 4999.
    int32_t pos, apos, off;
};
struct ClipCase {
    const char* name;
    End left, right;
    int32_t soff, eoff;   // -1: no piece
    const char* record;   // where the piece sits: "self", "primary" or "fetched"
};

TEST_F(SvCallerClips, EndsCombinedAndPieces)
{
    // With checkNames false and no supporting names, ends that fall slightly inside the window are
    // kept. A read starting 30 bases late still gets a left end at 1030 with offset 0, while one
    // starting 50 bases late gets none.
    clips(1000, 5000, false, {});
    const ClipCase cases[] = {
        {"fwd900", {1000, 100, 100}, {5000, 4100, 4100}, 100, 4100, "self"},
        {"rev900", {1000, 4999, 100}, {5000, 999, 4100}, 100, 4100, "self"},
        {"fwd1030", {1030, 0, 0}, {5000, 3970, 3970}, 0, 3970, "self"},
        {"ns1030", {1030, 0, 0}, {5000, 3970, 3970}, 0, 3970, "self"},
        {"fwd1050", {-1, 0, 0}, {5000, 3950, 3950}, -1, -1, ""},
        {"ns4990", {1000, 100, 100}, {4990, 4090, 4090}, 100, 4090, "self"},
        {"split1", {1000, 500, 500}, {5000, 3500, 3500}, 500, 3500, "primary"},
        {"split2", {1000, 500, 500}, {5000, 3500, 3500}, 500, 3500, "primary"},
        {"split3", {1000, 500, 500}, {5000, 3500, 3500}, 500, 3500, "fetched"},
        {"split4", {1000, 500, 500}, {5000, 3500, 3500}, 500, 3500, "fetched"},
        {"split5", {-1, 0, 0}, {-1, 0, 0}, -1, -1, ""},
        {"opp", {-1, 0, 0}, {-1, 0, 0}, -1, -1, ""},
    };
    // This read is dropped altogether, unlike split5 and opp, which keep an entry in names with
    // both ends empty.
    EXPECT_EQ(names.count("lowmq"), 0u);
    for (const ClipCase& t : cases) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(names.count(t.name), 1u);
        const ReadSvClip& c = names[t.name];
        const End* want[2] = {&t.left, &t.right};
        for (int k = 0; k < 2; ++k) {
            const SvClipEnd& e = c.bnds[k];
            // An end that was not found is recognised by its null read, so its other fields are
            // not compared.
            if (want[k]->pos < 0) {
                EXPECT_EQ(e.read, nullptr) << k;
                continue;
            }
            ASSERT_NE(e.read, nullptr) << k;
            EXPECT_EQ(e.pos, want[k]->pos) << k;
            EXPECT_EQ(e.apos, want[k]->apos) << k;
            EXPECT_EQ(e.off, want[k]->off) << k;
        }
        const AlignedClip* p = piece(t.name);
        if (t.soff < 0) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->soff, t.soff);
        EXPECT_EQ(p->eoff, t.eoff);
        // False for rev900 too: a BAM record stores its bases in reference direction, so a piece
        // of a reverse record needs no turning.
        EXPECT_FALSE(p->rev);
        EXPECT_EQ(p->rbeg, t.left.pos);
        EXPECT_EQ(p->rend, t.right.pos);
        // 0x900 joins the SAM flags for secondary (0x100) and supplementary (0x800) records.
        EXPECT_EQ(p->read->flag & 0x900, 0) << "pieces of split reads sit on the primary record";
        const std::string record = t.record;
        // A negative id marks an end that sits on a record fetched from elsewhere; in this data
        // those primary records lie on the second contig, tid 1.
        EXPECT_EQ(c.bnds[0].id < 0, record == "fetched");
        EXPECT_EQ(p->read->tid, record == "fetched" ? 1 : 0);
        int32_t n = 0;
        const char* s = const_cast<AlignedClip*>(p)->sequence(n);
        const bool split = std::string(t.name).rfind("split", 0) == 0;
        // The split reads skip reference 3000 to 4000, so their piece is 2,000 + 1,000 = 3,000
        // bases, the same as eoff - soff = 3500 - 500, though the window spans 4,000.
        EXPECT_EQ(std::string(s, (size_t)n), split ? refBases(1000, 3000) + refBases(4000, 5000)
                                                    : refBases((uint32_t)t.left.pos, (uint32_t)t.right.pos));
    }
    EXPECT_EQ(names["fwd1050"].bnds[1].read->pos, 1050u);
}

TEST_F(SvCallerClips, NonSupportingReadsLoseUnstableEnds)
{
    // Being named in the map is what makes a read supporting; the evidence itself is left empty.
    clips(1000, 5000, true, {{"fwd1030", {}}, {"split1", {}}});
    // Starts after lo: no left end unless supporting.
    EXPECT_NE(names["fwd1030"].bnds[0].read, nullptr);
    // ns1030 has the same ends as fwd1030 in the test above, so the missing name alone costs it
    // the left end.
    EXPECT_EQ(names["ns1030"].bnds[0].read, nullptr);
    EXPECT_NE(names["ns1030"].bnds[1].read, nullptr);
    // Ends before hi: no right end.
    EXPECT_NE(names["ns4990"].bnds[0].read, nullptr);
    EXPECT_EQ(names["ns4990"].bnds[1].read, nullptr);
    // Reaching past both: both ends, supporting or not.
    EXPECT_NE(names["fwd900"].bnds[0].read, nullptr);
    EXPECT_NE(names["fwd900"].bnds[1].read, nullptr);
    EXPECT_NE(piece("fwd900"), nullptr);
    // Losing one end is enough to lose the piece.
    EXPECT_EQ(piece("ns1030"), nullptr);
}

TEST_F(SvCallerClips, LongestPieceIsKept)
{
    // The window is 30,001 bases wide, one more than the longest piece that is kept. The longer
    // read loses its piece but not its entry in names.
    clips(1000, 31001, false, {});
    const AlignedClip* kept = piece("long30000");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->eoff - kept->soff, 30000);
    ASSERT_EQ(names.count("long30001"), 1u);
    EXPECT_NE(names["long30001"].bnds[1].read, nullptr);
    EXPECT_EQ(piece("long30001"), nullptr);
}

TEST_F(SvCallerClips, OneSidedClipScoredOnItsPrimaryRecord)
{
    clips(1000, 5000, false, {});
    ASSERT_EQ(names.count("dang"), 1u);
    const ReadSvClip& d = names["dang"];
    ASSERT_NE(d.bnds[0].read, nullptr);
    ASSERT_EQ(d.bnds[1].read, nullptr);
    EXPECT_EQ(d.bnds[0].apos, 3499);
    // The stored bases after the clip point (2,000) are fewer than the
    // haplotype (3,500) and the rest is hard-clipped: the primary record,
    // on the other strand, is scored on the reverse complement of its window.
    const std::string insert = splitLines(readFile(dir().file("insert.txt")))[0];
    const std::string hap = refBases(1000, 3000) + insert;
    // Pairs a haplotype with an empty list, to which the matching adds the clips it assigns to
    // that haplotype.
    std::vector<std::pair<std::string, std::vector<AlignedClip>>> haps = {{hap, {}}};
    std::vector<AlignedClip> extra;
    engine->matchDanglingReadsByKmer({{"dang", d}}, haps, extra);
    ASSERT_EQ(haps[0].second.size(), 1u);
    AlignedClip& a = haps[0].second[0];
    EXPECT_EQ(a.read->flag, 0);
    EXPECT_EQ(a.read->tid, 1);
    EXPECT_TRUE(a.rev);
    // The clip point has apos 3499 and the haplotype is 3,500 bases long, so the window on the
    // opposite strand runs back from there: 3499 + 1 - 3500 = 0 up to 3500.
    EXPECT_EQ(a.soff, 0);
    EXPECT_EQ(a.eoff, 3500);
    int32_t n = 0;
    // With rev set, sequence() returns the bases already turned, so they compare directly with the
    // haplotype.
    const char* s = a.sequence(n);
    EXPECT_EQ(std::string(s, (size_t)n), hap);
}

TEST_F(SvCallerClips, DebugLines)
{
    // The fixture's caller was built with default parameters, so a second one with debug 10 is
    // made on the same reference, contigs and cache.
    LongReadSV::Param loud;
    loud.debug = 10;
    SvCaller talking(loud, &reference, contigs, &cache);
    SvCaller::Engine e(talking);
    e.reads->setContig("1");
    e.reads->advance(1000, 5000);
    testing::internal::CaptureStderr();
    // fwd1030 is the one supporting name, which brings out the skip lines for ns1030 and ns4990
    // and the "supporting" mark on fwd1030.
    e.getReadClips(*e.reads, 1000, 5000, true, {{"fwd1030", {}}}, 1000, 5000, reads, names, pieces);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* line :
         {"org read clips : mem=", "combined read clips : mem=", "Solid read clips : mem=",
          "Skip unstable head for non-supporting read ns1030\n", "Skip unstable tail for non-supporting read ns4990\n",
          "fwd900+5100/5100(P1000/O100/A100)<===>R", "fwd900+5100/5100(P5000/O4100/A4100) dist=4000",
          "rev900-5100/5100(P1000/O100/A4999)<===>R", "rev900-5100/5100(P5000/O4100/A999) dist=4000",
          "<===>R-1NULL0/0(P0/O0/A0)", "Combine R", " replace(f,t) combined clip R", "Adjust reads in clip R",
          "Reads ori doesn't match, skip\n", "Need to fetch main readfailed \n", "adjusted to R-",
          "fwd1030 len=4970 Off:0-3970 dist 3970 supporting\n fetched=f seq=",
          "fwd900 len=5100 Off:100-4100 dist 4000 \n fetched=f seq="})
        EXPECT_NE(err.find(line), std::string::npos) << line;
}

TEST_F(SvCallerClips, MainReadLookup)
{
    engine->reads->setContig("1");
    engine->reads->advance(0, 10000);
    std::vector<Read*> all;
    engine->reads->fetch(0, 10000, 0, all);
    std::map<std::string, std::vector<Read*>> byName;
    // Split reads have several records under one name, and the lookup is tried from each of them.
    for (Read* r : all)
        byName[r->qname].push_back(r);
    struct Case {
        const char* name;
        bool found;
    };
    // Null is the expected answer for split5, whose main record cannot be fetched, and equally for
    // the unsplit fwd900.
    for (const Case& t : {Case{"split3", true}, Case{"split4", true}, Case{"split5", false}, Case{"fwd900", false}}) {
        for (Read* r : byName[t.name]) {
            Read* m = engine->fetchMainRead(r);
            EXPECT_EQ(m != nullptr, t.found) << t.name;
            if (!m)
                continue;
            EXPECT_STREQ(m->qname, t.name);
            EXPECT_EQ(m->flag & 0x900, 0);
            EXPECT_EQ(m->tid, 1);
            EXPECT_EQ(m->pos, 100u);
            EXPECT_EQ(m->len, 5000);
        }
    }
    // The clip cache keeps its window while lookups come and go.
    std::vector<Read*> again;
    engine->reads->fetch(0, 10000, 0, again);
    EXPECT_EQ(again.size(), all.size());
    EXPECT_EQ(engine->fetchedMainReads.size(), 4u);
    // Fetched records stay listed in the engine until this call, so pointers from fetchMainRead()
    // should not be used after it.
    engine->releaseMainReads();
    EXPECT_TRUE(engine->fetchedMainReads.empty());
}

// On the kit's minimap2 alignments every piece holds its record's bases
// between its offsets, as pysam reads them.
TEST(SvCallerKitClips, PiecesHoldTheirRecordsBases)
{
    const std::string kit = longReadKit();
    OpenedBams bams({kit + "/hifi.bam"});
    ReadCache cache(bams.handles, {});
    FAHandle reference((kit + "/ref.fa").c_str());
    SvContigs contigs;
    reference.getContigs(contigs.list, contigs.index);
    LongReadSV::Param param;
    SvCaller caller(param, &reference, contigs, &cache);
    SvCaller::Engine engine(caller);
    ScratchDir dir;
    const std::string listPath = dir.file("pieces.tsv");
    FILE* list = fopen(listPath.c_str(), "w");
    ASSERT_NE(list, nullptr);
    size_t written = 0, fetched = 0;
    // A window around every planted variant (columns: contig, 1-based position, ..., INFO with END).
    for (const std::string& line : splitLines(readGzipFile(kit + "/truth.vcf.gz"))) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const std::string& info = f[7];
        const Locus pos = (Locus)std::stoul(f[1]);
        // Each truth record needs END in its INFO column. stoul stops at the first non-digit, so
        // entries following it do no harm.
        const Locus end = (Locus)std::stoul(info.substr(info.find("END=") + 4));
        // Stops at 0 for a variant within 1,500 bases of the contig start, where the subtraction
        // would go below zero.
        const Locus begin = pos > 1500 ? pos - 1500 : 0;
        const Locus stop = std::max(end, pos) + 1500;
        engine.reads->setContig(f[0].c_str());
        engine.reads->advance(begin, stop);
        std::vector<Read*> reads;
        std::map<std::string, ReadSvClip> names;
        std::vector<AlignedClip> pieces;
        engine.getReadClips(*engine.reads, begin, stop, false, {}, begin, stop, reads, names, pieces);
        for (AlignedClip& p : pieces) {
            int32_t n = 0;
            const char* s = p.sequence(n);
            ASSERT_NE(s, nullptr);
            const char* contig = p.read->contigName();
            ASSERT_NE(contig, nullptr);
            // The bases are printed by length, n, without relying on a terminator. Flag, contig
            // and position go along with the name because a split read has several records of that
            // name.
            fprintf(list, "%s\t%u\t%s\t%u\t%d\t%d\t%d\t%.*s\n", p.read->qname, (unsigned)p.read->flag, contig,
                    (unsigned)p.read->pos, p.soff, p.eoff, p.rev ? 1 : 0, n, s);
            ++written;
            fetched += names[p.read->qname].bnds[0].id < 0 ? 1 : 0;
        }
        // Comes after the pieces are written, since some of them point into fetched primary
        // records.
        engine.releaseMainReads();
    }
    // The list must be closed, and so flushed, before the script reads it.
    fclose(list);
    // Guards against passing on an empty or nearly empty list.
    ASSERT_GT(written, 100u);
    const CommandResult check =
        runCommand({"/usr/bin/python3", kDir + "/svcaller_clips.py", "check", kit + "/hifi.bam", listPath});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    // The script prints a count that must equal the number written, so pieces it skipped would
    // show up here.
    EXPECT_EQ(check.out, std::to_string(written) + "\n");
    std::printf("%zu pieces, %zu on fetched primary records\n", written, fetched);
}

} // namespace
