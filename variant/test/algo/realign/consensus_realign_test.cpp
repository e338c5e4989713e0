// Consensus realignment: mismatch sums, consensus sequences, left alignment,
// the move of a read onto the winning consensus, serial against pool scoring,
// and whole targets realigned against a reference with known indels.
#include "algo/realign/AlignedRead.h"
#include "algo/realign/ConsensusRealign.h"
#include "algo/realign/RealignTargets.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/reads/read_test_util.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace std::string_literals;

namespace {

// With no qualities given, each base gets 30, so one mismatch in a default read weighs 30 in the
// scores. pos is the 0-based locus of the first base that is not clipped.
ReadSpec spec(const std::string& cigar, int32_t pos, const std::string& bases, const std::vector<uint8_t>& quals = {},
              const std::string& name = "r")
{
    ReadSpec s;
    s.cigar = cigar;
    s.pos = pos;
    s.bases = bases;
    s.quals = quals.empty() ? std::vector<uint8_t>(bases.size(), 30) : quals;
    s.name = name;
    return s;
}

// The length comes from bases alone, so quals must hold at least as many entries. start is the
// locus of the first base after the leading clip, not of the clipped bases.
ScoredRead view(const std::string& bases, const std::vector<uint8_t>& quals, int32_t start, int32_t lead = 0,
                int32_t trail = 0)
{
    ScoredRead r;
    r.bases = (const uint8_t*)bases.data();
    r.quals = quals.data();
    r.length = (int32_t)bases.size();
    r.start = start;
    r.leadingClip = lead;
    r.trailingClip = trail;
    return r;
}

// The low two bits of a draw pick one of four letters. The sequence depends only on the state of
// the generator passed in, so a fixed seed gives the same bases on each run.
std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "ACGT"[rng() & 3];
    return s;
}

// A one-contig reference "c1" with an optional known-sites VCF, and what
// cleanReads needs to run over it.
class RealignBench {
public:
    explicit RealignBench(const std::string& bases, const std::vector<std::string>& knownRecords = {})
    {
        std::string fa = dir.file("ref.fa");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before samtools reads it.
        std::ofstream(fa) << ">c1\n" << bases << "\n";
        mustRun({"/usr/bin/samtools", "faidx", fa});
        reference = std::make_unique<FAHandle>(fa.c_str());
        // Without records known stays null, and clean then hands cleanReads an empty list of known
        // sites.
        if (!knownRecords.empty()) {
            std::string vcf = dir.file("known.vcf");
            std::ofstream out(vcf);
            out << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=" << bases.size()
                << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
            // A record supplies only POS, ID, REF and ALT, separated by tabs; the loop adds the
            // contig in front and three dots for QUAL, FILTER and INFO. "150\t.\tTA\tT" thus
            // deletes the base at 1-based 151, which is index 150 of the reference string.
            for (const std::string& r : knownRecords)
                out << "c1\t" << r << "\t.\t.\t.\n";
            // The stream is a named variable that would stay open to the end of the block, so it
            // is closed by hand; bgzip could otherwise compress a file whose last lines are still
            // buffered.
            out.close();
            // bgzip replaces known.vcf by known.vcf.gz, and tabix can only index a bgzipped file,
            // so the order of the two is fixed.
            mustRun({"/usr/bin/bgzip", "-f", vcf});
            mustRun({"/usr/bin/tabix", "-p", "vcf", vcf + ".gz"});
            known = std::make_unique<VCFCache>(vcf + ".gz", GenomeIndex::Param{"vcf"});
            known->seekContig("c1");
            // The window spans the whole contig, so a record at any position of it can be found,
            // whatever target is cleaned later.
            known->setWindow(0, (Locus)bases.size());
        }
    }
    // The bench owns the read. The returned pointer survives later calls, because growth of the
    // vector moves the unique_ptrs and not the reads, and it is also the key under which moved()
    // looks.
    BAMRead* add(const ReadSpec& s)
    {
        reads.push_back(buildRead(s));
        return reads.back().get();
    }
    // Realigns every read added, for a target over [eventStart, eventStop].
    void clean(int32_t eventStart, int32_t eventStop, thread_coop* pool = nullptr, int32_t chunkSize = 10000)
    {
        RealignContext ctx;
        ctx.reference = reference.get();
        ctx.contig = "c1";
        if (known)
            ctx.known.push_back(known.get());
        ctx.pool = pool;
        ctx.chunkSize = chunkSize;
        // The constructor takes a stop one past the event, while eventStop is inclusive and is set
        // by hand on the next line. For the range 149 to 150 the two values are 151 and 150.
        TargetEvent target("c1", (Locus)eventStart, (Locus)eventStart, eventStop + 1, TargetEvent::INDEL);
        target.eventStop = eventStop;
        std::vector<Read*> list;
        for (auto& r : reads)
            list.push_back(r.get());
        cleanReads(ctx, target, list, realigned);
    }
    // A null result means that cleanReads left the read where it was, which is how the tests tell
    // a refused move from an accepted one.
    AlignedRead* moved(Read* r) const
    {
        auto it = realigned.find(r);
        return it == realigned.end() ? nullptr : it->second;
    }
    // cleanReads fills the map with raw pointers that the bench has to delete. The destructor body
    // runs before the members are destroyed, so the AlignedReads go while the reads they were
    // built from still exist.
    ~RealignBench()
    {
        for (auto& kv : realigned)
            delete kv.second;
    }

    // Declared first and so destroyed last: the reference and the VCF cache, opened on files in
    // this directory, are gone before it is.
    ScratchDir dir;
    std::unique_ptr<FAHandle> reference;
    std::unique_ptr<VCFCache> known;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::unordered_map<Read*, AlignedRead*> realigned;
};

// 300 random bases where locus 150 holds "TACGT": deleting the 'A' shifts
// the three bases after it onto three mismatches.
std::string deletionReference()
{
    std::mt19937 rng(5);
    std::string r = randomBases(rng, 300);
    // Index 149 is 1-based 150. The string then holds T at 149, A at 150 and C, G, T from 151 to
    // 153; a read without the A, laid ungapped, puts C, G, T against A, C, G.
    r.replace(149, 5, "TACGT");
    return r;
}

}  // namespace

TEST(ConsensusRealign, MismatchQualitySum)
{
    const std::string seq = "ACGTACGTAC";
    // All qualities differ, so a sum shows which bases were counted: 10 + 17 can only be the first
    // and the last.
    const std::vector<uint8_t> q = {10, 11, 12, 13, 14, 15, 16, 17};
    struct Case {
        const char* bases;
        int32_t start, offset, lead, trail;
        int64_t bound, sum;
    };
    // The bound is tested after a group of four bases, not after each one. "TTGTATGT" mismatches
    // at 0, 1 and 5: the first group gives 10 + 11 = 21, which ends the scan for bound 5 but not
    // for bound 21, where base 5 adds 15. A base beyond the sequence costs 99 whatever its
    // quality: from start 4, eight bases reach index 11 of a ten-base sequence, hence two of them.
    const Case cases[] = {
        {"ACGTACGT", 0, 0, 0, 0, INT64_MAX, 0},
        {"TCGTACGA", 0, 0, 0, 0, INT64_MAX, 10 + 17},
        {"NCGTACGa", 0, 0, 0, 0, INT64_MAX, 0},           // N and lower case never count
        {"TTGTATGT", 0, 0, 0, 0, 5, 21},                   // stops after four bases above the bound
        {"TTGTATGT", 0, 0, 0, 0, 21, 21 + 15},             // not above it: goes on
        {"ACGTACGT", 4, 0, 0, 0, INT64_MAX, 2 * 99},       // two bases past the end
        {"ACGTACGT", 0, 4, 0, 0, INT64_MAX, 2 * 99},       // the same through the offset
        {"TTACGTAC", 0, 0, 2, 0, INT64_MAX, 0},            // clipped bases are skipped
        {"ACGTACTT", 0, 0, 0, 2, INT64_MAX, 0},
    };
    for (const Case& c : cases) {
        ScoredRead r = view(c.bases, q, c.start, c.lead, c.trail);
        EXPECT_EQ(mismatchQualitySum(r, seq, 0, c.offset, c.bound), c.sum) << c.bases << " " << c.offset;
    }
}

TEST(ConsensusRealign, ConsensusFromKnownIndels)
{
    const std::string window = "AACCGGTTAA";
    // Locus 103 is index 3 of a window that starts at 100. The first ALT base stands for the
    // reference base there, so "CTT" puts TT behind the first four bases.
    Consensus ins = createConsensus(window, 100, 103, 1, "CTT");
    EXPECT_EQ(ins.sequence, "AACCTTGGTTAA");
    EXPECT_EQ(ins.cigar.toString(), "4M2I6M");
    // Three reference bases against one ALT base drop the two after the anchor, the GG at indexes
    // 4 and 5.
    Consensus del = createConsensus(window, 100, 103, 3, "C");
    EXPECT_EQ(del.sequence, "AACCTTAA");
    EXPECT_EQ(del.cigar.toString(), "4M2D4M");
    EXPECT_EQ(del.position, 0);
    // Equal lengths describe no indel, so there is no cigar to build and the call throws instead
    // of returning a consensus.
    try {
        createConsensus(window, 100, 103, 2, "CA");
        FAIL() << "equal lengths accepted";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "altLen == refLen in createConsensus");
    }
}

TEST(ConsensusRealign, ConsensusFromReads)
{
    // The window runs from 100 to 115. A read at 102 has its indel built into the whole window:
    // "CCGGAACC" with 4M2D4M keeps the leading AA, drops TT at 106 and 107, and is followed by the
    // remaining GGTT. A read spanning 102 to 127 leaves the window and gives nothing.
    const std::string window = "AACCGGTTAACCGGTT";
    struct Case {
        const char* cigar;
        int32_t pos;
        const char* bases;
        bool made;
        const char* sequence;
        const char* consensusCigar;
    };
    const Case cases[] = {
        {"4M2D4M", 102, "CCGGAACC", true, "AACCGGAACCGGTT", "4M2D4M"},
        {"4M2I4M", 102, "CCGGAATTAA", true, "AACCGGAAT" "TAACCGGTT", "4M2I4M"},
        {"4M2I4M", 102, "CCGGANTTAA", false, "", ""},    // an inserted N
        {"4M1D2M1D2M", 102, "CCGGTAAC", false, "", ""},  // two indels
        {"8M", 102, "CCGGTTAA", false, "", ""},          // none
        {"4M2D4M", 99, "ACCGTTAA", false, "", ""},       // starts before the window
        {"4M2D20M", 102, "CCGGTTAACCGGTTAACCGGTTAA", false, "", ""},   // runs past it
    };
    for (const Case& c : cases) {
        auto read = buildRead(spec(c.cigar, c.pos, c.bases));
        AlignedRead a(read.get(), 0, 0);
        // The consensus is built from the AlignedRead, so the read's cigar has to be taken over
        // before the call.
        a.takeReadCigar();
        Consensus out;
        ASSERT_EQ(createConsensusFromRead(window, 100, a, out), c.made) << c.cigar << " " << c.bases;
        if (c.made) {
            EXPECT_EQ(out.sequence, c.sequence) << c.cigar;
            EXPECT_EQ(out.cigar.toString(), c.consensusCigar) << c.cigar;
            // Unlike a consensus from a known indel, whose cigar covers the window from 0, this
            // one keeps the read's own cigar and records where in the window it begins: 102 - 100
            // = 2.
            EXPECT_EQ(out.position, c.pos - 100);
        }
    }
}

TEST(ConsensusRealign, LeftAlignIndel)
{
    struct Case {
        const char* cigar;
        const char* ref;
        const char* bases;
        int32_t ri, qi;
        const char* aligned;
    };
    // Deleting any A of GAAAAT gives GAAAT, so 4M1D1M shifts left by three to stand right behind
    // the G. The cigar comes back unchanged when it holds two indels or none, or when the
    // reference or the bases are too short for it: from reference index 3, the six bases that
    // 4M1D1M spans would end at 9 in a string of six.
    const Case cases[] = {
        {"4M1D1M", "GAAAAT", "GAAAT", 0, 0, "1M1D4M"},
        {"3M1I2M", "GAAAT", "GAAAAT", 0, 0, "1M1I4M"},
        {"3=1D2X", "GAAAAT", "GAAAT", 0, 0, "1M1D4M"},
        {"3M1I2M", "GACAT", "GACCAT", 0, 0, "2M1I3M"},      // an insertion stops where the reference differs
        {"2M1I2M", "GCAT", "GCCAT", 0, 0, "1M1I3M"},
        {"4M1D1M", "TTGAAAAT", "GAAAT", 2, 0, "1M1D4M"},    // from a reference index on
        {"2M1D1M1I2M", "GAAAAT", "GAAAAT", 0, 0, "2M1D1M1I2M"},
        {"6M", "GAAAAT", "GAAAAT", 0, 0, "6M"},
        {"4M1D1M", "GAAA", "GAAAT", 0, 0, "4M1D1M"},         // the stretch runs past the reference
        {"4M1D1M", "GAAAAT", "GAAAT", 3, 0, "4M1D1M"},
        {"3M1I2M", "GAAAT", "GAA", 0, 0, "3M1I2M"},          // past the bases
    };
    for (const Case& c : cases)
        EXPECT_EQ(leftAlignIndel(Cigar::parse(c.cigar), c.ref, c.bases, c.ri, c.qi).toString(), c.aligned)
            << c.cigar << " " << c.ref;
}

TEST(ConsensusRealign, UpdateReadOntoTheConsensus)
{
    // Consensus cigars from position 0: a deletion or an insertion after ten bases.
    Consensus del, ins, lead;
    // The indel begins at consensus index 10. The inserted bases of ins take indexes 10 to 12, so
    // the reference goes on at index 13.
    del.cigar = Cigar::parse("10M2D20M");
    ins.cigar = Cigar::parse("10M3I20M");
    lead.cigar = Cigar::parse("3I20M");
    struct Case {
        const Consensus* c;
        int32_t w, length;
        bool ok;
        int32_t newStart;
        const char* cigar;   // "" for an emptied cigar
    };
    // w is the read's first index in the consensus sequence. For ins with w 11 and ten bases, two
    // fall on the insertion and eight behind it: 2I8M, starting at 1000 + 10, since inserted bases
    // use up no reference. A newStart of -1 means that no new start was set.
    const Case cases[] = {
        {&del, 0, 8, true, 1000, ""},             // ends before the deletion
        {&del, 5, 10, true, 1005, "5M2D5M"},
        {&del, 12, 10, true, -1, ""},             // wholly after it
        {&ins, 5, 10, true, 1005, "5M3I2M"},
        {&ins, 5, 6, true, 1005, "5M1I"},         // ends inside the insertion
        {&ins, 11, 10, true, 1010, "2I8M"},       // starts inside it
        {&ins, 10, 2, true, -1, ""},              // wholly inside it: keeps its alignment
        {&ins, 13, 10, true, -1, ""},
        {&lead, 1, 10, true, 1000, "2I8M"},
    };
    for (const Case& c : cases) {
        auto read = buildRead(spec(std::to_string(c.length) + "M", 1000, std::string((size_t)c.length, 'A')));
        AlignedRead a(read.get(), 0, 0);
        ASSERT_EQ(updateRead(*c.c, 1000, a, c.w), c.ok);
        EXPECT_EQ(a.newStart, c.newStart) << c.c->cigar.toString() << " w=" << c.w;
        EXPECT_EQ(a.cigar.toString(), c.cigar) << c.c->cigar.toString() << " w=" << c.w;
    }
    // updateRead reports failure for a consensus cigar that begins with a deletion, has no indel,
    // or has no match right after a leading insertion. A leading insertion followed by a match, as
    // in lead above, is accepted.
    Consensus bad;
    for (const char* cigar : {"2D20M", "20M", "3I2D5M"}) {
        bad.cigar = Cigar::parse(cigar);
        auto read = buildRead(spec("10M", 1000, std::string(10, 'A')));
        AlignedRead a(read.get(), 0, 0);
        EXPECT_FALSE(updateRead(bad, 1000, a, 0)) << cigar;
    }
    // Soft clips come back around the new cigar.
    auto clipped = buildRead(spec("2S10M3S", 1005, std::string(15, 'A')));
    // The clip lengths go in with the read, and w counts from the first unclipped base. Ten bases
    // from index 5 give 5M2D5M, to which the 2S and 3S are added.
    AlignedRead a(clipped.get(), 2, 3);
    ASSERT_TRUE(updateRead(del, 1000, a, 5));
    EXPECT_EQ(a.cigar.toString(), "2S5M2D5M3S");
}

TEST(ConsensusRealign, FinalizeUpdateAcceptsMovesUpTo200)
{
    auto read = buildRead(spec("10M", 1000, std::string(10, 'A')));
    struct Case {
        const char* cigar;
        int32_t newStart;
        bool accepted;
        int32_t finalStart;
    };
    // The limit is inclusive on both sides of the read's start at 1000: 800 and 1200 pass, 799 and
    // 1201 do not. A start of -1 stands for an unmoved read and is replaced by 1000. A cigar
    // without an indel is refused even for a small move, and a refusal leaves newStart as it was.
    const Case cases[] = {
        {"5M1D5M", 1200, true, 1200}, {"5M1D5M", 800, true, 800},  {"5M1D5M", 1201, false, 1201},
        {"5M1D5M", 799, false, 799},  {"5M1D5M", -1, true, 1000}, {"10M", 1005, false, 1005},
        {"", 1005, false, 1005},
    };
    for (const Case& c : cases) {
        // finalizeUpdate can change newStart, so each case starts from a fresh AlignedRead over
        // the shared read.
        AlignedRead a(read.get(), 0, 0);
        a.cigar = Cigar::parse(c.cigar);
        a.newStart = c.newStart;
        EXPECT_EQ(a.finalizeUpdate(200), c.accepted) << c.cigar << " " << c.newStart;
        EXPECT_EQ(a.newStart, c.finalStart);
    }
}

TEST(ConsensusRealign, RealignedRecordForms)
{
    // window "ACGTACGTAC" from 1000; the read moves one base and takes a deletion.
    const std::string window = "ACGTACGTACGTACGT";
    struct Case {
        std::string aux;
        int32_t newStart;
        bool op;
        std::string nm;   // "" for none
    };
    // The s suffix keeps the zero bytes that end a Z tag or fill an integer; a plain literal would
    // be cut at the first one. The type i value is little-endian: 0x012c is 300.
    std::string nmC = "NMC\x05"s, nmI = "NMi\x2c\x01\x00\x00"s;
    const Case cases[] = {
        {"MDZ10\0"s + nmC, 1001, true, "C"},
        {"MDZ10\0"s + nmC, 1000, false, "C"},
        {"MDZ10\0"s, 1001, true, ""},
        {"OPi\x07\x00\x00\x00OCZ3M\0"s + nmI, 1000, true, "C"},   // an old OP stays when the start does
    };
    for (const Case& c : cases) {
        ReadSpec s = spec("2S10M", 1000, "TT" "ACGTACGTAC");
        s.aux = c.aux;
        auto read = buildRead(s);
        AlignedRead a(read.get(), 2, 0);
        a.newStart = c.newStart;
        // The cigar given here covers only the ten unclipped bases. The two clipped ones are known
        // from the constructor, so the record reads 2S3M1D7M.
        a.setCigar(Cigar::parse("3M1D7M"));
        a.realignedMappingQual = 70;
        a.computeMdNm(window, 1000);
        variant::bam1_t* b = a.toRecord(true);
        // toRecord hands over a new record; the deleter frees it even when an ASSERT leaves the
        // test early.
        std::unique_ptr<variant::bam1_t, void (*)(variant::bam1_t*)> owned(b, variant::bam1_destroy);
        EXPECT_EQ(b->core.pos, c.newStart);
        EXPECT_EQ(b->core.qual, 70);
        EXPECT_EQ(cigarToString(variant::bam1_cigar(b), b->core.n_cigar_op), "2S3M1D7M");
        // 3M1D7M spans 3 + 1 + 7 = 11 reference bases; the soft clip adds none.
        EXPECT_EQ(variant::bam1_end(b), (uint32_t)c.newStart + 11);
        // The bin depends on start and end, so both a moved start and the added deletion require
        // it to be computed anew.
        EXPECT_EQ(b->core.bin, variant::reg2bin((uint32_t)c.newStart, (uint32_t)c.newStart + 11));
        // OC holds the cigar from before the move. In the last case it also replaces the older 3M
        // that the read came with.
        EXPECT_STREQ(variant::bam1_aux_to_string(variant::bam1_aux_find(b, "OC")), "2S10M");
        EXPECT_EQ(variant::bam1_aux_find(b, "MD"), nullptr);
        const uint8_t* op = variant::bam1_aux_find(b, "OP");
        ASSERT_EQ(op != nullptr, c.op);
        // OP holds the old start in 1-based form, so 1000 is written as 1001. With an unchanged
        // start, an OP can only be the one the read already had, and its value is not compared.
        if (op && c.newStart != 1000) {
            EXPECT_EQ(variant::bam1_aux_to_int(op), 1001);
        }
        const uint8_t* nm = variant::bam1_aux_find(b, "NM");
        // NM is refreshed only in a read that had one; none is added to the others.
        ASSERT_EQ(nm != nullptr, !c.nm.empty());
        if (nm) {
            EXPECT_EQ((char)nm[0], c.nm[0]);
            EXPECT_EQ(variant::bam1_aux_to_int(nm), a.nm);
        }
        // Bases and qualities are those of the read.
        EXPECT_EQ(b->core.l_seq, 12);
    }
    // NM of 256 and more is written as type i.
    ReadSpec s = spec("300M", 1000, std::string(300, 'T'));
    s.aux = "NMC\x01"s;
    auto read = buildRead(s);
    AlignedRead a(read.get(), 0, 0);
    a.setCigar(Cigar::parse("150M1D150M"));
    // 300 T bases against A are 300 mismatches, and the deleted base makes 301, more than one
    // unsigned byte can hold.
    a.computeMdNm(std::string(301, 'A'), 1000);
    EXPECT_EQ(a.nm, 301);
    variant::bam1_t* b = a.toRecord(false);
    EXPECT_EQ((char)variant::bam1_aux_find(b, "NM")[0], 'i');
    EXPECT_EQ(variant::bam1_aux_to_int(variant::bam1_aux_find(b, "NM")), 301);
}

TEST(ConsensusRealign, MdAndNmOfTheNewAlignment)
{
    const std::string window = "ACGTACGTACGTACGT";
    struct Case {
        const char* cigar;
        int32_t start;
        const char* bases;
        const char* md;
        int32_t nm;
    };
    // In "2G4T0" the numbers count matches and the letters are reference bases, with a 0 where a
    // mismatch ends the read. Inserted bases count towards nm but leave no trace in md, so 3M2I5M
    // gives a plain 8. A read at 1014 has two bases inside the window, and the two beyond it
    // appear as N.
    const Case cases[] = {
        {"8M", 1000, "ACGTACGT", "8", 0},
        {"8M", 1000, "ACCTACGA", "2G4T0", 2},
        {"3M2D5M", 1000, "ACGCGTAC", "3^TA5", 2},
        {"3M2I5M", 1000, "ACGGGTACGT", "8", 2},
        {"2S6M", 1000, "TTACGTAC", "6", 0},
        {"4M", 1014, "GTAA", "2N0N0", 0},   // past the window: N, not counted
    };
    for (const Case& c : cases) {
        auto read = buildRead(spec(c.cigar, c.start, c.bases));
        AlignedRead a(read.get(), 0, 0);
        a.cigar = Cigar::parse(c.cigar);
        a.computeMdNm(window, 1000);
        EXPECT_EQ(a.md, c.md) << c.cigar << " " << c.bases;
        EXPECT_EQ(a.nm, c.nm) << c.cigar << " " << c.bases;
    }
}

TEST(ConsensusRealign, PoolScoringChoosesLikeSerialScoring)
{
    thread_coop pool;
    for (int i = 0; i < 3; ++i)
        pool.addThread([] {});
    std::mt19937 rng(21);
    for (int round = 0; round < 30; ++round) {
        // The window has 200 to 299 bases and the indels start 40 to 139 bases into it. With at
        // most four reference bases replaced, an indel stays well inside the window.
        const std::string window = randomBases(rng, 200 + rng() % 100);
        const int32_t left = 5000;
        std::vector<Consensus> consensuses;
        const size_t k = 2 + rng() % 12;
        for (size_t i = 0; i < k; ++i) {
            int32_t locus = left + 40 + (int32_t)(rng() % 100);
            // Either form changes the length by one to three bases, so createConsensus never meets
            // equal lengths here.
            if (rng() & 1)
                consensuses.push_back(createConsensus(window, left, locus, 1, "A" + randomBases(rng, 1 + rng() % 3)));
            else
                consensuses.push_back(createConsensus(window, left, locus, 2 + (int32_t)(rng() % 3), "A"));
        }
        // Some consensuses repeat, so that ties must go to the first.
        consensuses.push_back(consensuses[rng() % consensuses.size()]);
        std::vector<std::string> bases;
        std::vector<std::vector<uint8_t>> quals;
        const size_t n = 5 + rng() % 40;
        for (size_t i = 0; i < n; ++i) {
            const Consensus& src = consensuses[rng() % consensuses.size()];
            // The shortest consensus has 197 bases, so the subtraction cannot wrap, and the 50
            // bases taken below fit with at least ten to spare.
            size_t start = rng() % (src.sequence.size() - 60);
            std::string b = src.sequence.substr(start, 50);
            for (char& ch : b)
                if (rng() % 20 == 0)
                    ch = "ACGT"[rng() & 3];
            bases.push_back(b);
            quals.emplace_back(50);
            for (uint8_t& q : quals.back())
                q = (uint8_t)(5 + rng() % 35);
        }
        // The views point into bases and quals, so they are made in a second loop, once both
        // vectors have stopped growing.
        std::vector<ScoredRead> reads;
        for (size_t i = 0; i < n; ++i) {
            ScoredRead r = view(bases[i], quals[i], left + (int32_t)(rng() % (window.size() - 60)));
            // mismatchScore is what the read costs at its own place on the reference window. The
            // alignedScore below differs from it by -1, 0 or 1, so that reads fall on either side
            // of equality.
            r.mismatchScore = mismatchQualitySum(r, window, left, 0, INT64_MAX);
            r.alignedScore = r.mismatchScore + (int64_t)(rng() % 3) - 1;
            r.duplicate = rng() % 10 == 0;
            reads.push_back(r);
        }
        // Scoring writes mismatchSum into the consensuses, so the serial run and each pool run
        // work on their own copy.
        std::vector<Consensus> serial = consensuses;
        Placements expectedPlacements;
        int32_t expected = findBestConsensus(window, left, reads, serial, expectedPlacements);
        // The chunk size decides only how the work is cut up. The winner, its sum and the
        // placements have to match the serial run for fine and coarse cuts alike.
        for (int32_t chunk : {1, 7, 50, 100000}) {
            std::vector<Consensus> split = consensuses;
            Placements placements;
            int32_t best = findBestConsensusCoop(&pool, window, left, reads, split, placements, chunk);
            ASSERT_EQ(best, expected) << "round " << round << " chunk " << chunk;
            EXPECT_EQ(split[(size_t)best].mismatchSum, serial[(size_t)expected].mismatchSum);
            EXPECT_EQ(placements, expectedPlacements);
        }
    }
    pool.shutdown();
}

TEST(ConsensusRealign, ImprovementOfFiveRealigns)
{
    // One read ungapped across the deletion at 150: its three bases after it
    // mismatch. The known deletion explains them; the move happens when their
    // qualities add up to 50 (an improvement of 5.0), not to 49.
    const std::string ref = deletionReference();
    struct Case {
        std::vector<uint8_t> tail;
        uint8_t mapq;
        bool moved;
        int32_t mapqAfter;
    };
    // Tails of 50 and 49 lie on either side of the threshold. A moved read gains 10 in mapping
    // quality, capped at 254: 30 becomes 40, and 244 and 250 both become 254. 255, which SAM
    // reserves for an unavailable quality, stays as it is.
    const Case cases[] = {
        {{20, 20, 10}, 30, true, 40},  {{20, 20, 9}, 30, false, 0},  {{20, 20, 10}, 250, true, 254},
        {{20, 20, 10}, 255, true, 255}, {{20, 20, 10}, 244, true, 254},
    };
    for (const Case& c : cases) {
        RealignBench bench(ref, {"150\t.\tTA\tT"});
        // Leaving out index 150 gives the read the deletion in its bases, while the cigar 53M
        // hides it from the aligner's record.
        const std::string bases = ref.substr(100, 50) + ref.substr(151, 3);
        std::vector<uint8_t> quals(53, 30);
        std::copy(c.tail.begin(), c.tail.end(), quals.begin() + 50);
        ReadSpec s = spec("53M", 100, bases, quals);
        s.mapq = c.mapq;
        BAMRead* read = bench.add(s);
        bench.clean(149, 150);
        AlignedRead* a = bench.moved(read);
        ASSERT_EQ(a != nullptr, c.moved) << (int)c.tail[2] << " " << (int)c.mapq;
        if (!a)
            continue;
        EXPECT_EQ(a->newStart, 100);
        EXPECT_EQ(a->cigar.toString(), "50M1D3M");
        EXPECT_EQ(a->realignedMappingQual, c.mapqAfter);
        EXPECT_EQ(a->md, "50^A3");
        EXPECT_EQ(a->nm, 1);
    }
}

TEST(ConsensusRealign, EqualConsensusesAreScoredOnce)
{
    // Deleting any A of "TAAAG" gives one sequence: three known records, one
    // consensus.
    std::mt19937 rng(8);
    std::string ref = randomBases(rng, 300);
    ref.replace(149, 5, "TAAAG");
    // The records delete the A at index 150, 151 and 152; TAAAG becomes TAAG in all three cases.
    RealignBench bench(ref, {"150\t.\tTA\tT", "151\t.\tAA\tA", "152\t.\tAA\tA"});
    bench.add(spec("60M", 100, ref.substr(100, 50) + ref.substr(151, 10)));
    testing::internal::CaptureStderr();
    RealignContext ctx;
    ctx.reference = bench.reference.get();
    ctx.contig = "c1";
    ctx.known.push_back(bench.known.get());
    // The number of consensuses is visible only in the debug text on stderr, so the context is
    // built here instead of through clean, which leaves debug alone.
    ctx.debug = 2;
    TargetEvent target("c1", 149, 149, 153, TargetEvent::INDEL);
    target.eventStop = 152;
    std::vector<Read*> list = {bench.reads[0].get()};
    // The results go into the bench's map, so that moved() finds them and the bench's destructor
    // frees them.
    cleanReads(ctx, target, list, bench.realigned);
    std::string err = testing::internal::GetCapturedStderr();
    size_t from = err.find("altConsenses from knownIndels:\n");
    ASSERT_NE(from, std::string::npos) << err;
    // Consensuses made from reads are printed later and must not be counted, so the text is cut at
    // the next heading. If neither heading is found, to is npos and substr takes the rest.
    size_t to = err.find("generate consensus by read", from);
    if (to == std::string::npos)
        to = err.find("From reads", from);
    std::string known = err.substr(from, to - from);
    size_t count = 0;
    for (size_t p = known.find("Consensus("); p != std::string::npos; p = known.find("Consensus(", p + 1))
        ++count;
    EXPECT_EQ(count, 1u) << known;
    EXPECT_NE(bench.moved(bench.reads[0].get()), nullptr);
}

TEST(ConsensusRealign, KnownRecordsThatGiveNoConsensus)
{
    const std::string ref = deletionReference();
    // An MNP, an insertion whose ALT does not begin with the REF base, a
    // multi-allelic record: none gives a consensus, so nothing moves.
    for (const char* record : {"150\t.\tTA\tGC", "150\t.\tT\tGAC", "150\t.\tTA\tT,TAA"}) {
        RealignBench bench(ref, {record});
        // The three mismatches of quality 30 add up to 90, well over the 50 that a move needs. If
        // the read stays, it is for want of a consensus and not of improvement.
        BAMRead* read = bench.add(spec("53M", 100, ref.substr(100, 50) + ref.substr(151, 3)));
        bench.clean(149, 150);
        EXPECT_EQ(bench.moved(read), nullptr) << record;
    }
    // Without known indels, reads that match the reference give none either.
    RealignBench plain(ref);
    plain.add(spec("53M", 100, ref.substr(100, 53)));
    plain.clean(149, 150);
    EXPECT_TRUE(plain.realigned.empty());
}

TEST(ConsensusRealign, ReadsCarryingTheIndelMoveTheOthers)
{
    // No known sites: one read carries the deletion, two run ungapped across it.
    const std::string ref = deletionReference();
    RealignBench bench(ref);
    bench.add(spec("50M1D30M", 100, ref.substr(100, 50) + ref.substr(151, 30), {}, "carrier"));
    // The bases skip index 150. From 110 there are 40 bases before it, and from 120 there are 30,
    // which gives the cigars 40M1D15M and 30M1D30M expected below.
    BAMRead* a = bench.add(spec("55M", 110, ref.substr(110, 40) + ref.substr(151, 15), {}, "a"));
    BAMRead* b = bench.add(spec("60M", 120, ref.substr(120, 30) + ref.substr(151, 30), {}, "b"));
    bench.clean(150, 150);
    ASSERT_NE(bench.moved(a), nullptr);
    ASSERT_NE(bench.moved(b), nullptr);
    EXPECT_EQ(bench.moved(a)->cigar.toString(), "40M1D15M");
    EXPECT_EQ(bench.moved(b)->cigar.toString(), "30M1D30M");
    EXPECT_EQ(bench.moved(bench.reads[0].get()), nullptr);   // already right
}

TEST(ConsensusRealign, AFailedMoveLeavesTheWholeTarget)
{
    // A poly-A run from the window's start: the known deletion, left-aligned,
    // starts the consensus cigar, and no read can follow it. The soft-clipped
    // read with its own deletion must keep its clips: nothing moves.
    std::mt19937 rng(3);
    for (bool runReachesWindow : {true, false}) {
        std::string ref = randomBases(rng, 300);
        const size_t runStart = runReachesWindow ? 0 : 35;
        // The run ends at index 79 in both rounds and the C at 80 closes it. In the second round
        // it begins at 35 behind a C, which stops the left alignment there and leaves matches in
        // front of the deletion.
        ref.replace(runStart, 80 - runStart, std::string(80 - runStart, 'A'));
        ref[80] = 'C';
        if (runStart)
            ref[runStart - 1] = 'C';
        RealignBench bench(ref, {"61\t.\tAA\tA"});
        // Index 79 is left out, so the read carries one A less than the run. As any A of the run
        // may be the deleted one, the left-aligned form puts the gap at 35, five bases after the
        // start at 30: 5M1D74M.
        BAMRead* x = bench.add(spec("79M", 30, ref.substr(30, 49) + ref.substr(80, 30), {}, "x"));
        std::string y = "GG" + ref.substr(50, 20) + ref.substr(71, 50);
        BAMRead* clipped = bench.add(spec("2S20M1D50M", 50, y, {}, "y"));
        bench.clean(59, 60);
        if (runReachesWindow) {
            EXPECT_TRUE(bench.realigned.empty());
        } else {
            ASSERT_NE(bench.moved(x), nullptr);
            EXPECT_EQ(bench.moved(x)->cigar.toString(), "5M1D74M");
            // Whether the clipped read is moved in this round is left open; if it is, its new
            // cigar must still begin with the two clipped bases.
            if (AlignedRead* m = bench.moved(clipped)) {
                EXPECT_EQ(m->cigar.toString().substr(0, 2), "2S");
            }
        }
    }
}
