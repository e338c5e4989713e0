// Realignment of UMI families against peers: molecules with one indel are
// simulated here, their reads aligned by bwa mem, then realigned; samtools
// calmd counts mismatches, and bwa mem's alignment of a molecule is the
// expected alignment of its consensus record.
#include <gtest/gtest.h>

#include "algo/dedup/PairRealign.h"
#include "algo/umi/UmiContext.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiTestRecords.h"
#include "algo/dedup/DedupTestReads.h"
#include "readdata/bam/bam1.h"
#include "support/RunCommand.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace variant;

namespace {

// The reference and its molecules come from one generator, so adding, removing or reordering a
// draw changes every value drawn after it, even with the seed fixed.
std::string randomBases(size_t n, std::mt19937& rng)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// Expects only A, C, G and T: the last branch turns T, but also N or lower case, into A.
std::string reverseComplement(const std::string& s)
{
    std::string r(s.rbegin(), s.rend());
    for (char& c : r)
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return r;
}

// A non-zero exit status becomes an exception carrying the tool's standard error, so a caller
// never parses the output of a failed run.
std::string mustRun(const std::vector<std::string>& argv)
{
    const CommandResult r = runCommand(argv);
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.err);
    return r.out;
}

// Members initialise in declaration order: dir must stay above fasta, whose initialiser calls
// dir.file.
struct Reference {
    ScratchDir dir;
    std::string bases;
    std::string fasta = dir.file("ref.fa");

    explicit Reference(std::mt19937& rng, size_t length) : bases(randomBases(length, rng))
    {
        std::ofstream out(fasta);
        out << ">chrS\n";
        // faidx needs equal line lengths within a sequence except for the last line; substr
        // shortens that one, so 4000 bases give 66 lines of 60 and one of 40.
        for (size_t i = 0; i < bases.size(); i += 60)
            out << bases.substr(i, 60) << "\n";
        // Closed here because bwa and samtools read the file before the stream's destructor would
        // flush it.
        out.close();
        mustRun({"/usr/bin/bwa", "index", fasta});
        mustRun({"/usr/bin/samtools", "faidx", fasta});
    }
};

// One indel at x that cannot slide left or right (outside repeats).
struct Molecule {
    int64_t start = 0;
    // 0-based reference position of the first deleted base, or of the base that follows the
    // inserted ones.
    int64_t x = 0;
    bool deletion = true;
    int32_t k = 0;
    std::string ins;
    std::string bases;
};

// The search for x has no upper bound, and resize would pad a short molecule with NUL characters,
// so start needs ample reference after it. The furthest start used here is 3500 of 4000, for 180
// bases.
Molecule makeMolecule(const std::string& ref, std::mt19937& rng, int64_t start, int32_t length, int32_t offset)
{
    Molecule m;
    m.start = start;
    m.deletion = rng() % 2 == 0;
    m.k = 1 + (int32_t)(rng() % 5);
    for (m.x = start + offset;; ++m.x) {
        const size_t x = (size_t)m.x, k = (size_t)m.k;
        // Deleting ref[x, x + k) gives the same bases one place to the right if ref[x] == ref[x +
        // k], and one to the left if ref[x - 1] == ref[x + k - 1]. In TACGG with x = 1 and k = 2,
        // A differs from G and T from C, so the deletion of AC has one placement.
        if (m.deletion && ref[x] != ref[x + k] && ref[x - 1] != ref[x + k - 1])
            break;
        if (!m.deletion) {
            m.ins = randomBases(k, rng);
            // The same rule for an insertion: it could slide right if its first base equalled
            // ref[x], left if its last equalled ref[x - 1]. New bases are drawn for each x tried.
            if (m.ins[0] != ref[x] && m.ins[k - 1] != ref[x - 1])
                break;
        }
    }
    const size_t x = (size_t)m.x;
    // With start 200, x 250 and k 3, a deletion joins ref[200, 250) to the bases from 253 on, ins
    // being empty; an insertion puts ins before base 250. The tail runs to the reference's end
    // until resize cuts it.
    m.bases = ref.substr((size_t)start, x - (size_t)start) + m.ins + ref.substr(x + (m.deletion ? (size_t)m.k : 0));
    m.bases.resize((size_t)length);
    return m;
}

struct SamRecord {
    std::string name;
    uint16_t flag = 0;
    int32_t pos = 0;
    std::string cigar;
    std::string seq;
};

std::vector<SamRecord> primaryRecords(const std::string& sam)
{
    std::vector<SamRecord> out;
    for (const std::string& line : splitLines(sam)) {
        if (line.empty() || line[0] == '@')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        SamRecord r;
        r.name = f[0];
        r.flag = (uint16_t)std::stoi(f[1]);
        // Skips unmapped (0x4), secondary (0x100) and supplementary (0x800) records, leaving at
        // most one per read.
        if (r.flag & 0x904)
            continue;
        // SAM text positions are 1-based, those in memory 0-based; samLine adds the 1 back.
        r.pos = std::stoi(f[3]) - 1;
        r.cigar = f[5];
        r.seq = f[9];
        out.push_back(r);
    }
    return out;
}

std::string samLine(Read* r)
{
    return std::string(r->qname) + "\t" + std::to_string(r->flag) + "\tchrS\t" + std::to_string(r->pos + 1) + "\t60\t" +
           r->cigarString() + "\t*\t0\t0\t" + std::string((const char*)r->getBases(), (size_t)r->len) + "\t*\n";
}

// Bases of M operations that samtools calmd -e does not turn into "=".
int64_t calmdMismatches(const Reference& ref, const std::string& records, const std::string& path)
{
    {
        // The inner block ends the stream's life, so the file is complete when samtools opens it.
        std::ofstream out(path);
        out << "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chrS\tLN:" << ref.bases.size() << "\n" << records;
    }
    int64_t n = 0;
    for (const SamRecord& r : primaryRecords(mustRun({"/usr/bin/samtools", "calmd", "-e", path, ref.fasta}))) {
        size_t q = 0;
        for (uint32_t w : parseCigarText(r.cigar)) {
            // A CIGAR word holds the operation in its low 4 bits and the length above them: 50M is
            // 50 << 4 | 0 = 800.
            const uint32_t op = w & 0xf, len = w >> 4;
            if (op == BAM_CMATCH)
                for (uint32_t i = 0; i < len; ++i)
                    n += r.seq[q + i] != '=';
            // Clips and insertions also advance q, though they are not counted; in 5S10M the
            // compared bases start at r.seq[5].
            if (cigarConsumesQuery(op))
                q += len;
        }
    }
    return n;
}

}  // namespace

// A consensus record of a molecule with one indel outside repeats, first
// placed without it, takes bwa mem's position and CIGAR for its bases.
TEST(ConsensusRecordRealignment, MatchesBwaMemOnSingleIndelMolecules)
{
    std::mt19937 rng(21);
    Reference ref(rng, 4000);
    UmiContext ctx(nullptr);
    ctx.refStart = 0;
    ctx.refEnd = (uint32_t)ref.bases.size();
    ctx.refBases.assign(ref.bases.begin(), ref.bases.end());
    std::vector<Molecule> molecules;
    std::string fasta;
    for (int i = 0; i < 16; ++i) {
        // Starts lie 220 apart for 150 bases, so molecules do not overlap, and the search for an
        // indel begins 40 to 99 bases in, away from the ends, where bwa might clip instead of
        // opening a gap.
        molecules.push_back(makeMolecule(ref.bases, rng, 200 + 220 * i, 150, 40 + (int32_t)(rng() % 60)));
        fasta += ">m" + std::to_string(i) + "\n" + molecules.back().bases + "\n";
    }
    const std::string query = ref.dir.file("molecules.fa");
    std::ofstream(query) << fasta;
    const std::vector<SamRecord> bwa = primaryRecords(mustRun({"/usr/bin/bwa", "mem", ref.fasta, query}));
    // Fatal because the loop pairs bwa[i] with molecules[i]; a molecule without a primary
    // alignment would shift the rest.
    ASSERT_EQ(bwa.size(), molecules.size());
    for (size_t i = 0; i < molecules.size(); ++i) {
        const Molecule& m = molecules[i];
        SCOPED_TRACE(bwa[i].name + " " + (m.deletion ? "D" : "I") + std::to_string(m.k));
        RecordFields f;
        f.name = "m" + std::to_string(i);
        // Three bases off the true start and without the indel, so both position and CIGAR have to
        // be found.
        f.pos = (int32_t)m.start + 3;
        f.cigar = "150M";
        f.bases = m.bases;
        RecordPtr rec = makeRecord(f);
        ctx.realignConsensusRecord(rec.get(), (uint32_t)m.start - 20, (uint32_t)m.start + 190);
        EXPECT_EQ(rec->core.pos, bwa[i].pos);
        EXPECT_EQ(bam1_cigar_string(rec.get()), bwa[i].cigar);
    }
}

// Families of overlapping pairs from molecules with one indel, aligned by
// bwa mem and realigned, have no more mismatches than before and no fewer
// mates that agree on their indels.
TEST(ReadPairRealignment, SimulatedIndelFamiliesGainNoMismatches)
{
    std::mt19937 rng(22);
    Reference ref(rng, 4000);
    std::string fq1, fq2;
    for (int family = 0; family < 12; ++family) {
        const Molecule m = makeMolecule(ref.bases, rng, 200 + 300 * family, 180, 60 + (int32_t)(rng() % 60));
        for (int pair = 0; pair < 4; ++pair) {
            // Errors beside the indel would let each read's best alignment
            // place it apart from the family's: kept 10 bases away.
            std::string bases = m.bases;
            const int64_t site = m.x - m.start;
            for (int64_t i = 0; i < (int64_t)bases.size(); ++i)
                if (rng() % 100 == 0 && (i < site - 10 || i > site + m.k + 10))
                    bases[(size_t)i] = bases[(size_t)i] == 'A' ? 'G' : 'A';
            // The reads share molecule bases 80 to 99, so an indel may lie in one mate or in both.
            const std::string r1 = bases.substr(0, 100), r2 = bases.substr(80, 100);
            const std::string name = "f" + std::to_string(family) + "_" + std::to_string(pair);
            fq1 += "@" + name + "\n" + r1 + "\n+\n" + std::string(100, 'I') + "\n";
            // Written as the sequencer would read the other strand; bwa reports a reverse-strand
            // read in reference orientation again.
            fq2 += "@" + name + "\n" + reverseComplement(r2) + "\n+\n" + std::string(100, 'I') + "\n";
        }
    }
    std::ofstream(ref.dir.file("r1.fq")) << fq1;
    std::ofstream(ref.dir.file("r2.fq")) << fq2;
    const std::vector<SamRecord> aligned =
        primaryRecords(mustRun({"/usr/bin/bwa", "mem", ref.fasta, ref.dir.file("r1.fq"), ref.dir.file("r2.fq")}));
    // Families by name prefix, mates by name.
    TestFamily reads;
    // operator[] creates a pair of null pointers, so a mate without a primary alignment stays null
    // and its pair is left out below.
    std::map<std::string, std::map<std::string, std::pair<BAMRead*, BAMRead*>>> families;
    for (const SamRecord& s : aligned) {
        RecordFields f;
        f.name = s.name;
        f.flag = s.flag;
        f.pos = s.pos;
        f.cigar = s.cigar;
        f.bases = s.seq;
        BAMRead* r = reads.add(f);
        auto& slot = families[s.name.substr(0, s.name.find('_'))][s.name];
        (s.flag & 0x40 ? slot.first : slot.second) = r;
    }
    UMIParam param;
    const RefWindow window{ref.bases.data(), 0, (int64_t)ref.bases.size()};
    std::string before, after;
    int realigned = 0, agreeBefore = 0, agreeAfter = 0;
    for (auto& [name, members] : families) {
        ReadPairList pairs;
        for (auto& [n, p] : members)
            if (p.first && p.second)
                pairs.push_back(p);
        OwnedReads owned;
        int64_t start = INT64_MAX, end = 0;
        for (const auto& [a, b] : pairs) {
            // This span ignores clips, while the checks after realignment include them, so those
            // checks also test that start and end are widened where needed.
            start = std::min<int64_t>(start, std::min(a->pos, b->pos));
            end = std::max<int64_t>(end, std::max(a->end, b->end));
        }
        // Copies the pointers before projection can replace them; the reads they point to stay in
        // the outer family.
        const ReadPairList original = pairs;
        projectMateIndels(param, start, end, pairs, owned, window);
        // A non-zero count can come with no new reads, when a uniform family is kept unchanged;
        // such families would add nothing to the comparison.
        if (realignReadPairs(param, start, end, pairs, owned, window) == 0 || owned.empty())
            continue;
        ++realigned;
        for (const auto& [a, b] : pairs) {
            agreeAfter += mates_agree_in_overlap(a, b);
            for (const Read* r : {(const Read*)a, (const Read*)b}) {
                int32_t lead = 0, trail = 0;
                r->clipLengths(lead, trail);
                EXPECT_LE(start, (int64_t)r->pos - lead);
                EXPECT_GE(end, (int64_t)r->end + trail);
            }
            // Turned into text now, because owned and the new reads in it are gone at the end of
            // this iteration.
            after += samLine(a) + samLine(b);
            for (const auto& [oa, ob] : original)
                if (std::string(oa->qname) == a->qname) {
                    before += samLine(oa) + samLine(ob);
                    agreeBefore += mates_agree_in_overlap(oa, ob);
                }
        }
    }
    // Without this, a run that realigned nothing would pass the comparisons below as 0 against 0.
    EXPECT_GT(realigned, 0);
    EXPECT_GE(agreeAfter, agreeBefore);
    const int64_t mismatchesBefore = calmdMismatches(ref, before, ref.dir.file("before.sam"));
    const int64_t mismatchesAfter = calmdMismatches(ref, after, ref.dir.file("after.sam"));
    EXPECT_LE(mismatchesAfter, mismatchesBefore);
}
