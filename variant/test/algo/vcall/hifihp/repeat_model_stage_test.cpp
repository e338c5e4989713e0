// The RepeatModel stage end to end through the real driver, on long reads
// written here over a reference written here: planted homopolymers and
// dinucleotide repeats in filler without repeats, reads that show one copy
// more or fewer with known per-context probabilities (the indel right after
// the anchor base, as aligners place it), rare substitutions elsewhere,
// low-quality reads that must be ignored and HP tags on most reads. The
// detail histograms are checked against the counts the reads carry, the
// model against the simulated probabilities, threads and shard sizes
// against each other; the option errors by their texts.
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The same name goes into the FASTA, the SAM header and records, the VCF headers and the --shard
// argument. They have to agree for the stage to match reads and known sites to the reference.
const char* const kContig = "chrS";

// A repeat of h copies of unit. The probability left over is that of a read showing exactly h
// copies: for A x 10 it is 1 - 0.10 - 0.06 = 0.84.
struct Context {
    std::string unit;
    int h;
    double fewer, more;   // probabilities of one copy fewer and one more
};
// The tests expect each of these to give one histogram and one model line. That needs the
// reference count to stay clearly the commonest at enough sites; the weakest here is T x 12, with
// 0.79 against 0.14.
const Context kContexts[] = {
    {"A", 10, 0.10, 0.06}, {"C", 8, 0.07, 0.05}, {"T", 12, 0.14, 0.07}, {"AC", 6, 0.06, 0.05}, {"AG", 8, 0.09, 0.05},
};
constexpr int kSitesPerContext = 80;
// Reference bases covered by a read. The sequence itself comes out shorter or longer by the
// simulated deletions and insertions.
constexpr int kReadSpan = 2000;
constexpr int kCoverage = 30;

// Positions are 0-based and half-open. For AC x 6 at i = 500, e() is 512, the base after the
// repeat, and the anchor is base 499.
struct Site {
    int context;
    int i;   // first copy
    int e() const { return i + (int)(kContexts[context].unit.size() * kContexts[context].h); }
};

// What the simulation remembers of a read, from which the expected histograms are computed without
// looking at the BAM. The keys of copies are indices into RepeatSimulation::sites.
struct SimRead {
    int pos = 0;
    int mapq = 60;
    int hp = 0;                    // 0: no tag
    std::map<int, int> copies;     // spanned site -> copies shown
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The constructor builds the reference, then the reads over it, and leaves an indexed FASTA and
// BAM in dir. The in-memory sites and reads stay as the truth for expectedDetail, so they must not
// change after the files are written.
class RepeatSimulation {
public:
    ScratchDir dir;
    // These initializers call dir.file, so dir has to be declared before them: members are
    // initialized in order of declaration.
    std::string ref = dir.file("ref.fa"), bam = dir.file("reads.bam");
    std::string bases;
    // In ascending reference order, as plant appends them while bases grows. The index is the
    // site's identity in copies, siteAt and the knownSites argument.
    std::vector<Site> sites;
    std::vector<SimRead> reads;

    RepeatSimulation()
    {
        // One generator with a fixed seed feeds every random step in turn. An added or dropped
        // draw changes all later bases and reads, including which contexts sites 100 and 101 get
        // in the known-sites test.
        std::mt19937 rng(20261213);
        filler(rng, 300);
        std::vector<int> order;
        for (int c = 0; c < (int)std::size(kContexts); ++c)
            for (int k = 0; k < kSitesPerContext; ++k)
                order.push_back(c);
        // Mixes the contexts along the contig, so that a shard holds several of them instead of a
        // long stretch of one.
        std::shuffle(order.begin(), order.end(), rng);
        for (int c : order) {
            plant(rng, c);
            // 150 to 299 bases separate neighbouring repeats, so a 2000-base read normally spans
            // several sites.
            filler(rng, 150 + (int)(rng() % 150));
        }
        filler(rng, 300);
        // The temporary stream is closed at the end of this statement, so the whole FASTA is on
        // disk before samtools indexes it.
        std::ofstream(ref) << ">" << kContig << "\n" << bases << "\n";
        mustRun({"/usr/bin/samtools", "faidx", ref});
        simulateReads(rng);
    }

    // The reads' copy histograms per context (unit + count), site by site as
    // the stage decides: spanning reads of MAPQ >= 20 (of one haplotype when
    // phased), used when the counts agree with the reference count.
    std::map<std::string, std::vector<int>> expectedDetail(bool phased, const std::set<int>& knownSites = {}) const
    {
        std::map<std::string, std::vector<int>> out;
        for (int s = 0; s < (int)sites.size(); ++s) {
            if (knownSites.count(s))
                continue;
            const Context& c = kContexts[sites[s].context];
            // When phased, each haplotype is judged on its own, and both may add to the same
            // histogram; reads without a tag then count nowhere. The single value -1 stands for
            // all reads together.
            for (int hp : phased ? std::vector<int>{1, 2} : std::vector<int>{-1}) {
                std::map<int, int> counts;
                for (const SimRead& r : reads) {
                    auto it = r.copies.find(s);
                    if (it != r.copies.end() && r.mapq >= 20 && (hp < 0 || r.hp == hp))
                        ++counts[it->second];
                }
                // The empty test comes first because agrees reads the first element of its list.
                // Without a spanning read the site adds nothing, not even an empty histogram.
                if (counts.empty() || !agrees(counts, c.h))
                    continue;
                std::vector<int>& hist = out[c.unit + "\t" + std::to_string(c.h)];
                // Bins 0 to 3h - 1, so 30 bins for A x 10. Later sites of the same context find
                // the size already right and keep their sums.
                hist.resize((size_t)(3 * c.h), 0);
                for (auto [g, n] : counts)
                    if (g < 3 * c.h)
                        hist[(size_t)g] += n;
            }
        }
        return out;
    }

    std::string detailText(const std::map<std::string, std::vector<int>>& hists) const
    {
        // Gives the form context, count, then the non-empty bins as copies:reads, for example A,
        // 10 and 9:210,10:1800,11:130 with tabs between the three.
        std::vector<std::string> lines;
        for (const auto& [key, hist] : hists) {
            std::string line = key;
            char sep = '\t';
            for (size_t j = 0; j < hist.size(); ++j)
                if (hist[j]) {
                    // The separator is a char added to a std::string, which makes text. It is a
                    // tab before the first item and a comma from then on.
                    line += sep + std::to_string(j) + ":" + std::to_string(hist[j]);
                    sep = ',';
                }
            lines.push_back(line);
        }
        // Same order as sortedLines gives the stage's own output, so that the two texts can be
        // compared whole.
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        return text;
    }

private:
    // The commonest count must be the reference count, and the runner-up must be one copy away
    // with at most two thirds of its reads. With 20 reads at 10 copies, 13 at 9 pass (13 * 1.5 =
    // 19.5) and 14 do not (21). Counts in third place or lower are not looked at.
    static bool agrees(const std::map<int, int>& counts, int h)
    {
        // The map yields counts in ascending order and the sort below is stable, which is what
        // sends ties to the smaller count.
        std::vector<std::pair<int, int>> byReads(counts.begin(), counts.end());
        // Most reads first; ties to the smaller count.
        std::stable_sort(byReads.begin(), byReads.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // With a single count there is no runner-up to read, so byReads[1] must not be touched.
        if (byReads.size() == 1)
            return byReads[0].first == h;
        return byReads[0].first == h && std::abs(byReads[0].first - byReads[1].first) <= 1 &&
               byReads[1].second * 1.5 <= byReads[0].second;
    }

    // Random bases with no base repeated and no dinucleotide repeated.
    void filler(std::mt19937& rng, int n)
    {
        // The two rules exclude at most two of the four bases at each step, so the inner loop
        // always finds one.
        for (int k = 0; k < n; ++k) {
            for (;;) {
                const char b = "ACGT"[rng() % 4];
                const size_t m = bases.size();
                if (m && bases[m - 1] == b)
                    continue;
                // After ACA a C is refused, as ACAC would be two copies of AC. ACA itself may
                // occur.
                if (m >= 3 && bases[m - 2] == b && bases[m - 3] == bases[m - 1])
                    continue;
                bases += b;
                break;
            }
        }
    }

    // A base outside the unit (and unlike the one before) around a repeat.
    void edge(std::mt19937& rng, const std::string& unit)
    {
        // Ends only because units have at most two different bases: the previous base can rule out
        // one more, which still leaves a choice. A unit with three different bases could leave
        // none.
        for (;;) {
            const char b = "ACGT"[rng() % 4];
            if (unit.find(b) == std::string::npos && (bases.empty() || bases.back() != b)) {
                bases += b;
                return;
            }
        }
    }

    void plant(std::mt19937& rng, int c)
    {
        // The base added here is the anchor. It must come before the site is recorded, since i is
        // taken from the length of bases. As it is not in the unit, the repeat cannot reach
        // further left than i.
        edge(rng, kContexts[c].unit);
        sites.push_back(Site{c, (int)bases.size()});
        for (int k = 0; k < kContexts[c].h; ++k)
            bases += kContexts[c].unit;
        // Closes the repeat on the right. After AC x 6 neither A nor C can follow, so not even
        // part of a further copy appears.
        edge(rng, kContexts[c].unit);
    }

    // Whether position p is a repeat base, an anchor or the base after one.
    std::vector<bool> nearRepeats() const
    {
        std::vector<bool> near(bases.size(), false);
        // No bounds checks are needed: edge has put a base on both sides of each repeat, so i - 1
        // and e() are valid positions.
        for (const Site& s : sites)
            for (int p = s.i - 1; p <= s.e(); ++p)
                near[(size_t)p] = true;
        return near;
    }

    void simulateReads(std::mt19937& rng)
    {
        const std::vector<bool> near = nearRepeats();
        // Index of the site whose first copy starts at a position, else -1. The read loop moves
        // past a spanned repeat in one step and so meets each site at its start only.
        std::vector<int> siteAt(bases.size(), -1);
        for (size_t k = 0; k < sites.size(); ++k)
            siteAt[(size_t)sites[k].i] = (int)k;
        // Reads times span over contig length gives the coverage: 90000 bases would need 90000 *
        // 30 / 2000 = 1350 reads.
        const int count = (int)bases.size() * kCoverage / kReadSpan;
        std::uniform_real_distribution<double> u(0, 1);
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:" + std::string(kContig) +
                          "\tLN:" + std::to_string(bases.size()) + "\n@RG\tID:rg\tSM:s\tPL:PACBIO\n";
        for (int n = 0; n < count; ++n) {
            SimRead r;
            // The largest start is size - kReadSpan - 1, so end never passes the contig's last
            // base.
            r.pos = (int)(rng() % (bases.size() - kReadSpan));
            const int end = r.pos + kReadSpan;
            const double kind = u(rng);
            // 45% of the reads get HP 1, 45% HP 2 and 10% no tag.
            r.hp = kind < 0.45 ? 1 : kind < 0.9 ? 2 : 0;
            // One read in twenty falls below the MAPQ limit of 20 that expectedDetail applies.
            r.mapq = u(rng) < 0.05 ? 10 : 60;
            std::string seq, cigar;
            int run = 0;   // length of the pending M
            auto flushMatch = [&] {
                if (run)
                    cigar += std::to_string(run) + "M";
                run = 0;
            };
            for (int p = r.pos; p < end;) {
                const int s = siteAt[(size_t)p];
                // The read must hold the anchor (p > r.pos) and the base after the repeat (e() <
                // end). Otherwise the repeat is copied base by base below and gets no entry in
                // copies, so it does not count as spanned. The anchor also keeps the CIGAR from
                // starting with an indel.
                if (s >= 0 && p > r.pos && sites[(size_t)s].e() < end) {
                    const Context& c = kContexts[sites[(size_t)s].context];
                    // Low-quality reads show nonsense the stage must not see.
                    const double x = u(rng);
                    // One draw split into ranges: for A x 10, x below 0.10 shows 9 copies, below
                    // 0.16 shows 11, and the rest 10. A low-quality read shows 13, which would
                    // appear in the histogram if the stage let it in.
                    int shown = r.mapq < 20 ? c.h + 3 : x < c.fewer ? c.h - 1 : x < c.fewer + c.more ? c.h + 1 : c.h;
                    r.copies[s] = shown;
                    const int z = (int)c.unit.size();
                    if (shown < c.h) {
                        flushMatch();
                        // For AC x 6 shown as 5 this writes 2D and skips the first copy; the
                        // remaining 10 bases then join the next match.
                        cigar += std::to_string(z * (c.h - shown)) + "D";
                        p += z * (c.h - shown);
                    } else if (shown > c.h) {
                        flushMatch();
                        // The extra copies go in ahead of the reference copies. AC x 6 shown as 7
                        // gives 2I with AC in the sequence, then all 12 reference bases as match.
                        cigar += std::to_string(z * (shown - c.h)) + "I";
                        for (int k = c.h; k < shown; ++k)
                            seq += c.unit;
                    }
                    // Reference bases of the repeat that the read matches: all of them after an
                    // insertion, the undeleted ones after a deletion.
                    const int keep = z * std::min(shown, c.h);
                    seq += bases.substr((size_t)p, (size_t)keep);
                    run += keep;
                    p += keep;
                    continue;
                }
                char b = bases[(size_t)p];
                // Substitutions stay away from repeats, anchors and the base after, where they
                // could change the copies a read shows and make r.copies untrue. The replacement
                // always differs from the reference base.
                if (!near[(size_t)p] && u(rng) < 0.002)
                    b = b == 'A' ? 'G' : 'A';
                seq += b;
                ++run;
                ++p;
            }
            flushMatch();
            // SAM positions are 1-based, hence pos + 1. Reads come out in random positions, as the
            // header's SO:unsorted says.
            sam += "r" + std::to_string(n) + "\t0\t" + kContig + "\t" + std::to_string(r.pos + 1) + "\t" +
                   std::to_string(r.mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t*\tRG:Z:rg";
            if (r.hp)
                sam += "\tHP:i:" + std::to_string(r.hp);
            sam += "\n";
            reads.push_back(std::move(r));
        }
        samToIndexedBam(sam, bam);
    }
};

// Built on first use and shared by the tests of a process, which only read it.
RepeatSimulation& simulation()
{
    static RepeatSimulation* sim = new RepeatSimulation();
    return *sim;
}

// Driver options go before --algo and the stage's own options and output file after its name. The
// exit status is handed back unchecked, because the error tests expect failures.
CommandResult runModel(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs)
{
    const RepeatSimulation& sim = simulation();
    std::vector<std::string> args = {DRIVER_PATH, "-r", sim.ref, "-i", sim.bam};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    args.push_back("--algo");
    args.push_back("RepeatModel");
    args.insert(args.end(), algoArgs.begin(), algoArgs.end());
    return runCommand(args);
}

// Lets detail files be compared without regard to the order of their lines.
std::string sortedLines(const std::string& text)
{
    std::vector<std::string> lines = splitLines(text);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

TEST(RepeatModelStage, DetailAndModelFromKnownReads)
{
    RepeatSimulation& sim = simulation();
    ScratchDir out;
    const CommandResult run =
        runModel({"-t", "8"}, {"--detail", out.file("detail.txt"), out.file("model.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto expected = sim.expectedDetail(false);
    // All five contexts must have had at least one agreeing site, or the checks below would cover
    // less than they seem to.
    ASSERT_EQ(expected.size(), std::size(kContexts));
    EXPECT_EQ(sortedLines(readFile(out.file("detail.txt"))), sim.detailText(expected));

    // One model line per context; at count +- 1 the phred value of the
    // simulated probability.
    std::map<std::string, std::map<int, double>> model;
    for (const std::string& line : splitLines(readFile(out.file("model.txt")))) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 5u) << line;
        EXPECT_EQ(f[2], "10");
        EXPECT_EQ(f[3], "10");
        std::map<int, double>& values = model[f[0] + "\t" + f[1]];
        std::string items = f[4];
        for (size_t start = 0; start < items.size();) {
            size_t comma = items.find(',', start);
            if (comma == std::string::npos)
                comma = items.size();
            const std::string item = items.substr(start, comma - start);
            // An item reads copies:value. stoi stops at the colon by itself, and stod starts right
            // behind it.
            values[std::stoi(item)] = std::stod(item.substr(item.find(':') + 1));
            start = comma + 1;
        }
    }
    ASSERT_EQ(model.size(), std::size(kContexts));
    for (const Context& c : kContexts) {
        const std::string key = c.unit + "\t" + std::to_string(c.h);
        const std::vector<int>& hist = expected.at(key);
        int total = 0;
        for (int j = c.h - 1; j <= c.h + 1; ++j)
            total += hist[(size_t)j];
        // With few reads the observed shares would scatter too much for the 1 phred tolerance
        // below, which is a factor of about 1.26 in probability.
        ASSERT_GE(total, 1000) << key;
        const std::map<int, double>& values = model[key];
        // Reads of sufficient MAPQ show only h - 1, h or h + 1 copies, so no other count may have
        // a value.
        EXPECT_EQ(values.size(), 3u) << key;
        const std::string counts = key + ": " + std::to_string(hist[(size_t)c.h - 1]) + " fewer, " +
                                   std::to_string(hist[(size_t)c.h + 1]) + " more of " + std::to_string(total);
        // For A x 10 the targets are 10.0 at 9 copies and about 12.2 at 11. This compares with the
        // simulated probabilities and so allows for sampling noise.
        EXPECT_NEAR(values.at(c.h - 1), -10 * std::log10(c.fewer), 1.0) << counts;
        EXPECT_NEAR(values.at(c.h + 1), -10 * std::log10(c.more), 1.0) << counts;
        // The tight check: each value must be the share in the reads actually drawn, with room
        // only for the rounding of printed numbers.
        for (int j = c.h - 1; j <= c.h + 1; ++j)
            EXPECT_NEAR(values.at(j), -10 * std::log10((double)hist[(size_t)j] / total), 1e-6) << key << " " << j;
    }
}

TEST(RepeatModelStage, SameOutputForThreadsAndShardSizes)
{
    for (const std::string extension : {"0", "1"}) {
        std::string model, detail;
        // The first run, on one thread, becomes the standard for the others. The small shards of
        // the last two put many borders on the contig, where a site could be lost or counted
        // twice.
        const std::vector<std::vector<std::string>> runs = {
            {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "7000/700"},
            {"-t", "3", "--traverse_param", "2500/300"}};
        for (const std::vector<std::string>& driverArgs : runs) {
            ScratchDir out;
            const CommandResult run = runModel(driverArgs, {"--repeat_extension", extension, "--min_group_count", "20",
                                                            "--detail", out.file("d.txt"), out.file("m.txt")});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string m = readFile(out.file("m.txt")), d = readFile(out.file("d.txt"));
            EXPECT_FALSE(m.empty());
            if (model.empty()) {
                model = m;
                detail = d;
                continue;
            }
            // The model must match byte for byte, while the detail lines may come in another
            // order.
            EXPECT_EQ(m, model) << driverArgs.back();
            EXPECT_EQ(sortedLines(d), sortedLines(detail)) << driverArgs.back();
        }
        // With flanks, the model holds flanked contexts and their flank-0 parents.
        if (extension == "1") {
            bool flanked = false, parent = false;
            for (const std::string& line : splitLines(model)) {
                // Flank bases are written in lower case and the unit in capitals, so the first
                // letter tells the two kinds of context apart.
                flanked = flanked || std::islower((unsigned char)line[0]);
                parent = parent || line.rfind("A\t10\t10\t10\t", 0) == 0;
            }
            EXPECT_TRUE(flanked);
            EXPECT_TRUE(parent);
            // The detail lists flanked contexts only; the flank-0 parents appear in the model
            // alone.
            for (const std::string& line : splitLines(detail))
                EXPECT_TRUE(std::islower((unsigned char)line[0])) << line;
        }
    }
}

TEST(RepeatModelStage, PhasedAndKnownSites)
{
    RepeatSimulation& sim = simulation();
    ScratchDir out;
    // The bare switch turns phasing on. The run after it passes --phased=0, which has to give the
    // unphased histograms.
    const CommandResult phased =
        runModel({"-t", "4"}, {"--phased", "--detail", out.file("phased.txt"), out.file("phased_model.txt")});
    ASSERT_EQ(phased.status, 0) << phased.err;
    EXPECT_EQ(sortedLines(readFile(out.file("phased.txt"))), sim.detailText(sim.expectedDetail(true)));
    const CommandResult off =
        runModel({"-t", "4"}, {"--phased=0", "--detail", out.file("off.txt"), out.file("off_model.txt")});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(sortedLines(readFile(out.file("off.txt"))), sim.detailText(sim.expectedDetail(false)));

    // A known variant at the anchor of one site removes it; a SNP inside the
    // repeat of the next does not.
    const Site& s0 = sim.sites[100];
    const Site& s1 = sim.sites[101];
    const std::string vcf = out.file("known.vcf");
    {
        // The enclosing block closes the stream, so the file is complete when bgzip reads it.
        std::ofstream v(vcf);
        v << "##fileformat=VCFv4.2\n##contig=<ID=" << kContig << ",length=" << sim.bases.size()
          << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        // i is 0-based, so the number i is also the 1-based position of the anchor. With i = 500
        // the anchor record is POS 500 (bases[499]), and i + 2 is POS 502 (bases[501]), the second
        // base of the repeat.
        std::vector<std::pair<int, std::string>> records = {
            {s0.i, std::string(1, sim.bases[(size_t)s0.i - 1])},     // 1-based POS of the anchor
            {s1.i + 2, std::string(1, sim.bases[(size_t)s1.i + 1])},
        };
        // tabix needs the records in position order, whichever sites are picked above.
        std::sort(records.begin(), records.end());
        for (const auto& [pos, refBase] : records)
            v << kContig << "\t" << pos << "\t.\t" << refBase << "\t" << (refBase == "G" ? "T" : "G") << "\t.\t.\t.\n";
    }
    mustRun({"/usr/bin/bgzip", "-f", vcf});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", vcf + ".gz"});
    const CommandResult known =
        runModel({"-t", "2"}, {"-k", vcf + ".gz", "--detail", out.file("known.txt"), out.file("known_model.txt")});
    ASSERT_EQ(known.status, 0) << known.err;
    EXPECT_EQ(sortedLines(readFile(out.file("known.txt"))), sim.detailText(sim.expectedDetail(false, {100})));
    // Shows that site 100 does contribute reads. If it failed the agreement rule anyway, leaving
    // it out would change nothing and the check before this one would prove nothing.
    EXPECT_NE(sim.detailText(sim.expectedDetail(false, {100})), sim.detailText(sim.expectedDetail(false)));

    // A VCF whose contig has another length does not fit the reference.
    const std::string other = out.file("other.vcf");
    std::ofstream(other) << "##fileformat=VCFv4.2\n##contig=<ID=" << kContig << ",length=7>\n"
                         << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                         << kContig << "\t2\t.\tA\tG\t.\t.\t.\n";
    mustRun({"/usr/bin/bgzip", "-f", other});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", other + ".gz"});
    const CommandResult mismatch = runModel({}, {"--known_sites", other + ".gz", out.file("x.txt")});
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_TRUE(contains(mismatch.err, "RepeatModel: contigs in vcf " + other +
                                           ".gz are not compatible with the reference: Contig " + kContig +
                                           " has a different size in the vcf file " + other +
                                           ".gz than in the reference (7 bases in the vcf file, "))
        << mismatch.err;
}

TEST(RepeatModelStage, OptionAndInputErrors)
{
    RepeatSimulation& sim = simulation();
    ScratchDir out;
    const std::string o = out.file("m.txt");
    // One failing run and the text it must print. The rows cover values just outside a range,
    // trailing letters, an empty value, a number too large for an integer, limits that contradict
    // each other, and a missing or surplus output file.
    struct Case {
        std::vector<std::string> algoArgs;
        std::string message;
    } cases[] = {
        {{"--max_repeat_unit_size", "0", o}, "RepeatModel: invalid max_repeat_unit_size 0"},
        {{"--max_repeat_unit_size", "5", o}, "RepeatModel: invalid max_repeat_unit_size 5"},
        {{"--min_repeat_count", "2", o}, "RepeatModel: invalid min_repeat_count 2"},
        {{"--max_repeat_count", "x", o}, "RepeatModel: invalid max_repeat_count x"},
        {{"--max_repeat_count", "1024", o}, "RepeatModel: invalid max_repeat_count 1024"},
        {{"--min_map_qual", "256", o}, "RepeatModel: invalid min_map_qual 256"},
        {{"--min_map_qual", "-1", o}, "RepeatModel: invalid min_map_qual -1"},
        {{"--min_decay", "0.9", o}, "RepeatModel: invalid min_decay 0.9"},
        {{"--min_decay", "2x", o}, "RepeatModel: invalid min_decay 2x"},
        {{"--min_repeat_count", "5abc", o}, "RepeatModel: invalid min_repeat_count 5abc"},
        {{"--min_group_count", "", o}, "RepeatModel: invalid min_group_count "},
        {{"--repeat_extension", "99999999999999999999", o},
         "RepeatModel: invalid repeat_extension 99999999999999999999"},
        {{"--min_group_count", "-3", o}, "RepeatModel: invalid min_group_count -3"},
        {{"--repeat_extension", "11", o}, "RepeatModel: invalid repeat_extension 11"},
        {{"--min_repeat_count", "50", "--max_repeat_count", "40", o},
         "RepeatModel: max_repeat_count smaller than min_repeat_count (40 < 50)"},
        {{"--bogus", o}, "RepeatModel: invalid option; see driver --help algo RepeatModel"},
        {{}, "RepeatModel: missing output file"},
        {{o, o}, "RepeatModel: extra argument after output"},
    };
    for (const Case& c : cases) {
        const CommandResult r = runModel({}, c.algoArgs);
        EXPECT_EQ(r.status, 1) << c.message;
        // The added newline ties the message to the end of its line. For the empty
        // --min_group_count it proves that nothing follows the blank after the name.
        EXPECT_TRUE(contains(r.err, c.message + "\n")) << c.message << " / " << r.err;
    }

    // Calls the driver directly, since runModel always passes both -r and -i.
    const CommandResult noReference = runCommand({DRIVER_PATH, "-i", sim.bam, "--algo", "RepeatModel", o});
    EXPECT_TRUE(contains(noReference.err, "RepeatModel: Missing reference (-r)\n")) << noReference.err;
    const CommandResult noReads = runCommand({DRIVER_PATH, "-r", sim.ref, "--algo", "RepeatModel", o});
    EXPECT_TRUE(contains(noReads.err, "RepeatModel: Missing bam input\n")) << noReads.err;
    const CommandResult sharded = runModel({"--shard", std::string(kContig) + ":1-10000"}, {o});
    EXPECT_EQ(sharded.status, 1);
    EXPECT_TRUE(contains(sharded.err, "Algo RepeatModel does not support sharded traversal mode\n")) << sharded.err;

    // The directory missing is never created, so opening the file fails whatever the user's
    // permissions are.
    const std::string nowhere = out.file("missing/m.txt");
    const CommandResult unwritable = runModel({}, {nowhere});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(contains(unwritable.err, "RepeatModel: Cannot write output file " + nowhere +
                                             ": No such file or directory\n"))
        << unwritable.err;
    const CommandResult badDetail = runModel({}, {"--detail", out.file("missing/d.txt"), o});
    EXPECT_TRUE(contains(badDetail.err, "RepeatModel: Cannot write output file " + out.file("missing/d.txt") +
                                            ": No such file or directory\n"))
        << badDetail.err;
    // Covers all the runs above, including the bad --detail path given with a writable model path.
    // A run that succeeds and writes into out must not be placed before this line.
    EXPECT_EQ(listDir(out.path()), std::vector<std::string>{});   // nothing written on failure

    const CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "RepeatModel"});
    EXPECT_TRUE(contains(help.err, "Usage for RepeatModel:\n")) << help.err;
    EXPECT_TRUE(contains(help.err, "--max_repeat_count")) << help.err;
    // --min_decay is accepted, as the error cases above show, but the help does not list it.
    EXPECT_FALSE(contains(help.err, "--min_decay")) << help.err;
}

}  // namespace
