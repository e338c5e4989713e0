// Region calling over the calling kit (longread_kit.sh ... calls: CLR-like
// reads over 300 kb with a 300-base deletion, a 2 kb insertion, 5 kb and 15
// kb deletions and deletions of 60 and 70 bases at one place on the two
// haplotypes): each planted event is called with its length and zygosity in
// every clustering mode, the records pass bcftools' reference check, the
// haplotype BAM is a valid sorted BAM whose records lie in their ZH
// regions, and the calls do not depend on the thread.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/sv/longread/SvCaller.h"
#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "svcall_kit.h"

namespace {



// A planted event: [pos, end) of the reference, its length (negative for
// deletions) and how many haplotypes carry it.
struct Planted {
    // Both come straight from the VCF text: pos is the 1-based POS column and end the INFO END
    // value, so 0-based positions need one added before they are compared with pos.
    uint32_t pos, end;
    int32_t svlen;
    int32_t haps;
};

// Reads the truth through bgzip as plain text and keeps the file's order, which callEvents relies
// on: events that share a place must be neighbours in the list.
std::vector<Planted> planted(const std::string& truthVcf)
{
    std::vector<Planted> out;
    const CommandResult text = runCommand({"/usr/bin/bgzip", "-dc", truthVcf});
    for (const std::string& line : splitLines(text.out)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const std::string& info = f[7];
        // The +6 steps over "SVLEN=" and stoi stops at the first character that isn't part of the
        // number, so "SVLEN=-300;END=5" gives -300. A record without the key isn't handled here.
        const int32_t svlen = std::stoi(info.substr(info.find("SVLEN=") + 6));
        const uint32_t end = (uint32_t)std::stoul(info.substr(info.find("END=") + 4));
        // f[9] is the first sample's column; exactly "1|1" counts as two haplotypes and any other
        // text as one.
        out.push_back({(uint32_t)std::stoul(f[1]), end, svlen, f[9] == "1|1" ? 2 : 1});
    }
    return out;
}


// The kit is made once for the suite, while the opened BAM, cache, reference and events are built
// anew for every test. A test sets param first, then calls makeCaller, then runs callEvents on the
// result.
class SvCallRegion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kit() = callingKit();
    }
    // A static inside a function needs no definition outside the class. The string is empty until
    // SetUpTestSuite fills it, and the constructor builds its paths from it.
    static std::string& kit()
    {
        static std::string d;
        return d;
    }

    SvCallRegion()
        : bams({kit() + "/hifi.bam"}), cache(bams.handles, {}), reference((kit() + "/ref.fa").c_str()),
          edit(cache.getHeader())
    {
        // makeCaller hands these contigs to each caller, so they are loaded before any test body
        // runs.
        reference.getContigs(contigs.list, contigs.index);
        events = planted(kit() + "/truth.vcf.gz");
    }

    // The caller gets only a raw pointer to the writer, which the fixture owns. A second call with
    // hapBam set replaces the writer and destroys the earlier one, so one such caller can be in
    // use at a time. The writer is not opened here; a test that wants the file opens it.
    std::unique_ptr<SvCaller> makeCaller(bool hapBam)
    {
        auto c = std::make_unique<SvCaller>(param, &reference, contigs, &cache);
        if (hapBam) {
            writer = std::make_unique<HapBamWriter>(cache.getHeader(), edit, WriterOptions());
            c->hapBam = writer.get();
        }
        return c;
    }

    // Members are initialised in the order declared here: cache takes the handles of bams, and
    // edit takes the header from cache. Moving bams or cache further down would hand out members
    // that don't exist yet.
    OpenedBams bams;
    ReadCache cache;
    FAHandle reference;
    BamHeaderEdit edit;
    SvContigs contigs;
    LongReadSV::Param param;
    std::vector<Planted> events;
    std::unique_ptr<HapBamWriter> writer;
};

// Calls every planted event with a fresh engine; the 60- and 70-base
// deletions share a place and are called together.
std::vector<std::deque<SVCalledCandidate>> callEvents(SvCaller& caller, const std::vector<Planted>& events,
                                                      std::vector<int>* status = nullptr,
                                                      std::vector<variant::bam1_t*>* hapRecords = nullptr)
{
    // Holds one entry per place, not per event, so an index into it runs apart from an index into
    // events once a shared place has been passed.
    std::vector<std::deque<SVCalledCandidate>> calls;
    for (size_t i = 0; i < events.size(); ++i) {
        const Planted& e = events[i];
        // The first event of a shared place has already covered it. Only the direct predecessor is
        // compared.
        if (i > 0 && events[i - 1].pos == e.pos)
            continue;
        // An engine carries last_loc, which can skip or trim a window that follows another, so a
        // new one per event keeps the calls independent of each other.
        SvCaller::Engine engine(caller);
        // The entry is added before the call, so a region that yields nothing still holds its slot
        // and calls stays in step with status.
        calls.emplace_back();
        // A deletion is asked for over its whole span; an insertion takes up no reference, so its
        // region is empty, with start and end both at pos.
        const int rc = engine.callRegionBases(0, e.pos, e.svlen < 0 ? e.end : e.pos, calls.back());
        if (status)
            status->push_back(rc);
        // The pointers pass to the caller's list and the engine's list is emptied before the
        // engine goes away, so only one list holds them. Whoever passed hapRecords then has to
        // dispose of the records.
        if (hapRecords) {
            hapRecords->insert(hapRecords->end(), engine.hapRecords.begin(), engine.hapRecords.end());
            engine.hapRecords.clear();
        }
    }
    return calls;
}

// The records' alleles as lengths, with their support.
std::string describe(const std::deque<SVCalledCandidate>& records)
{
    // One record reads like "1000-1300 alt -300 d7 d8; ", with the reference depth first and then
    // one depth per allele. The text also serves as the equality key in SameRecordsOnEveryThread,
    // so a field left out here is not compared there.
    std::string s;
    for (const SVCalledCandidate& r : records) {
        s += std::to_string(r.bnds[0].pos) + "-" + std::to_string(r.bnds[1].pos);
        for (size_t i = 0; i < r.consensuses.size(); ++i)
            s += " alt " + std::to_string(alleleLength(r, i));
        for (int32_t d : r.alleleDepths)
            s += " d" + std::to_string(d);
        s += "; ";
    }
    return s;
}

// The tolerance is a twentieth of the wanted value in integer division: for -300 it is 15, so -285
// passes and -284 fails. Below 20 in size it is 0 and only an exact match passes.
bool near(int64_t got, int64_t want) { return std::llabs(got - want) <= std::llabs(want) / 20; }

TEST_F(SvCallRegion, EveryPlantedEventWithItsLengthAndZygosity)
{
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        // Set before makeCaller, because the caller is built from param.
        param.group_mode = mode;
        std::vector<int> status;
        const auto caller = makeCaller(false);
        const std::vector<std::deque<SVCalledCandidate>> calls = callEvents(*caller, events, &status);
        // Six planted events lie at five places, since the 60- and 70-base deletions share one.
        // This has to hold before calls[k] is indexed below.
        ASSERT_EQ(calls.size(), 5u);
        // i walks the events and k the calls; the pair uses up two events but one call, so i
        // advances once more inside the loop.
        for (size_t i = 0, k = 0; i < events.size(); ++i, ++k) {
            const Planted& e = events[i];
            const bool pair = i + 1 < events.size() && events[i + 1].pos == e.pos;
            SCOPED_TRACE(std::to_string(e.pos) + " " + std::to_string(e.svlen) + ": " + describe(calls[k]));
            EXPECT_EQ(status[k], 0);
            ASSERT_EQ(calls[k].size(), 1u);
            const SVCalledCandidate& r = calls[k][0];
            EXPECT_TRUE(near((int64_t)r.bnds[0].pos + 1, e.pos));
            const std::vector<int32_t>& d = r.alleleDepths;
            // The 0.0 makes the sum a double, so the shares below aren't truncated: a depth of 30
            // gives 7.5 for a quarter and 6 for a fifth.
            const double total = std::accumulate(d.begin(), d.end(), 0.0);
            if (pair) {
                ++i;
                // Length clustering joins the two close sizes into one allele.
                std::vector<int64_t> lengths;
                for (size_t a = 0; a < r.consensuses.size(); ++a)
                    lengths.push_back(alleleLength(r, a));
                if (mode == 0) {
                    // The longer deletion comes first. The order matters, because d[1] and d[2]
                    // follow the order of the consensuses.
                    EXPECT_EQ(lengths, (std::vector<int64_t>{-70, -60}));
                    EXPECT_GT(d[1], total / 4);
                    EXPECT_GT(d[2], total / 4);
                } else {
                    ASSERT_EQ(lengths.size(), 1u);
                    // The joined allele may take any length between the two planted ones, with one
                    // base to spare on either side.
                    EXPECT_TRUE(lengths[0] <= -59 && lengths[0] >= -71) << lengths[0];
                }
                // Each haplotype carries one of the two deletions, so hardly any read should
                // support the reference: at a depth of 30, at most 5.
                EXPECT_LT(d[0], total / 5);
                continue;
            }
            ASSERT_EQ(r.consensuses.size(), 1u);
            EXPECT_TRUE(near(alleleLength(r, 0), e.svlen)) << alleleLength(r, 0);
            if (e.haps == 2) {
                EXPECT_LT(d[0], total / 5);
            } else {
                // With one carrier haplotype the reads should split about evenly; asking each side
                // for more than a quarter leaves room for uneven sampling. At a depth of 30 that
                // means at least 8 each.
                EXPECT_GT(d[0], total / 4);
                EXPECT_GT(d[1], total / 4);
            }
        }
    }
}

TEST_F(SvCallRegion, RecordsPassTheReferenceCheck)
{
    const auto caller = makeCaller(false);
    const std::vector<std::deque<SVCalledCandidate>> calls = callEvents(*caller, events);
    ScratchDir dir;
    VCFWriter w("LongReadSV");
    w.open(dir.file("body.vcf"));
    size_t n = 0;
    for (const auto& records : calls)
        for (const SVCalledCandidate& r : records) {
            caller->saveRecord(w, r);
            ++n;
        }
    // Closed before the body is read back below, so that no record is still waiting in a buffer.
    w.close();
    // The header is written by hand because bcftools needs the contig and every INFO and FORMAT
    // key declared. The stream is a temporary, so the file is closed at the end of this statement,
    // before bcftools opens it.
    std::ofstream(dir.file("calls.vcf"))
        << "##fileformat=VCFv4.2\n##contig=<ID=20,length=300000>\n"
        << "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"t\">\n"
        << "##INFO=<ID=SVLEN,Number=A,Type=Integer,Description=\"l\">\n"
        << "##INFO=<ID=AF,Number=A,Type=Float,Description=\"f\">\n"
        << "##INFO=<ID=END,Number=1,Type=Integer,Description=\"e\">\n"
        << "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
        << "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
        << "##FORMAT=<ID=PID,Number=1,Type=String,Description=\"p\">\n"
        << "##FORMAT=<ID=PGT,Number=1,Type=String,Description=\"p\">\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n"
        << readFile(dir.file("body.vcf"));
    ASSERT_EQ(n, 5u);
    // With "-c e" bcftools norm stops with an error at a REF allele that differs from the FASTA,
    // so the exit status is the check itself.
    const CommandResult r =
        runCommand({"/usr/bin/bcftools", "norm", "-f", kit() + "/ref.fa", "-c", "e", dir.file("calls.vcf")});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (const std::string& l : splitLines(r.out))
        lines += !l.empty() && l[0] != '#';
    // A zero status alone wouldn't show a lost record; the count of output lines does.
    EXPECT_EQ(lines, n) << r.out;
}

TEST_F(SvCallRegion, HaplotypeBamIsSortedAndEveryRecordLiesInItsRegion)
{
    const auto caller = makeCaller(true);
    std::vector<variant::bam1_t*> records;
    callEvents(*caller, events, nullptr, &records);
    // Guards the checks below from passing on an empty or nearly empty BAM.
    ASSERT_GT(records.size(), 100u);
    ScratchDir dir;
    const std::string bam = dir.file("hap.bam");
    writer->open(bam);
    for (variant::bam1_t* b : records)
        writer->add(b);
    // The file must be complete before samtools reads it; quickcheck looks for the end-of-file
    // block, among other things.
    writer->close();
    mustRunCall({"/usr/bin/samtools", "quickcheck", bam});
    mustRunCall({"/usr/bin/samtools", "index", bam});
    mustRunCall({"/usr/bin/samtools", "sort", "-o", dir.file("sorted.bam"), bam});
    const CommandResult ours = runCommand({"/usr/bin/samtools", "view", bam});
    const CommandResult sorted = runCommand({"/usr/bin/samtools", "view", dir.file("sorted.bam")});
    // Only the records are compared: view leaves out the header, which sort changes. EXPECT_TRUE
    // keeps a failure from printing both files in full.
    EXPECT_TRUE(ours.out == sorted.out);
    size_t n = 0;
    for (const std::string& line : splitLines(ours.out)) {
        if (line.empty())
            continue;
        ++n;
        const std::vector<std::string> f = splitTabs(line);
        // The leading tab ties the match to the start of a field. The searched text is 7
        // characters long, so at + 7 is the first digit: "ZH:Z:A1000_1300_H" gives s = 1000 and e
        // = 1300.
        const size_t at = line.find("\tZH:Z:A");
        ASSERT_NE(at, std::string::npos) << f[0];
        unsigned s = 0, e = 0;
        ASSERT_EQ(sscanf(line.c_str() + at + 7, "%u_%u_H", &s, &e), 2) << f[0];
        // SAM positions are 1-based and the region is 0-based and half-open: POS 1001 becomes 1000
        // and lies in 1000-1300, while POS 1301 becomes 1300 and doesn't.
        const unsigned pos = (unsigned)std::stoul(f[3]) - 1;
        EXPECT_TRUE(s <= pos && pos < e) << f[0] << " at " << pos << " in " << s << "-" << e;
    }
    EXPECT_EQ(n, records.size());
}

TEST_F(SvCallRegion, SameRecordsOnEveryThread)
{
    const auto caller = makeCaller(true);
    std::vector<variant::bam1_t*> one;
    const auto base = callEvents(*caller, events, nullptr, &one);
    // Joins the fixed part of each record and its data_len bytes of variable data, so a change in
    // content or in record order shows up in the comparison.
    auto bytes = [](const std::vector<variant::bam1_t*>& list) {
        std::string s;
        for (const variant::bam1_t* b : list) {
            s.append((const char*)&b->core, sizeof b->core);
            s.append((const char*)b->data, (size_t)b->data_len);
        }
        return s;
    };
    const std::string baseBytes = bytes(one);
    // Sized before the threads start: each thread writes only its own slot, and no vector of slots
    // is resized while they run.
    std::vector<std::vector<std::deque<SVCalledCandidate>>> results(8);
    std::vector<std::vector<variant::bam1_t*>> recs(8);
    std::vector<std::thread> threads;
    // All threads share one caller and its read cache, while callEvents gives each its own
    // engines. t is captured by value because the loop goes on changing it.
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { results[t] = callEvents(*caller, events, nullptr, &recs[t]); });
    for (std::thread& t : threads)
        t.join();
    for (size_t t = 0; t < 8; ++t) {
        ASSERT_EQ(results[t].size(), base.size());
        for (size_t i = 0; i < base.size(); ++i)
            EXPECT_EQ(describe(results[t][i]), describe(base[i])) << t;
        EXPECT_TRUE(bytes(recs[t]) == baseBytes) << t;
        // The test owns the records it collected. Those of the first run are freed last, though
        // their bytes were already copied into baseBytes.
        for (variant::bam1_t* b : recs[t])
            variant::bam1_destroy(b);
    }
    for (variant::bam1_t* b : one)
        variant::bam1_destroy(b);
}

TEST(SvCallClusters, LengthGroupsMediansAndConsensuses)
{
    // Window length 1000: clip sizes -2, 1, 3, 250 and 260 in clip order 3, 250, -2, 260, 1.
    std::string bases(1300, 'A');
    // The i / 13 term shifts the four-base cycle every 13 bases, so windows at nearby offsets
    // differ and a consensus cut from the wrong clip is noticed.
    for (size_t i = 0; i < bases.size(); ++i)
        bases[i] = "ACGT"[(i * 7 + i / 13) % 4];
    Read read;
    // The read only points into bases, so bases must stay alive and unchanged while the clips are
    // in use.
    read.bases = (const uint8_t*)bases.data();
    read.len = (int32_t)bases.size();
    std::vector<AlignedClip> clips;
    for (int32_t size : {3, 250, -2, 260, 1}) {
        AlignedClip c;
        c.read = &read;
        // The start offset equals the clip's place in the list and so serves as its identity in
        // the checks below. The third clip, of size -2, runs from 2 to 1000.
        c.soff = (int32_t)clips.size();
        c.eoff = c.soff + 1000 + size;
        clips.push_back(c);
    }
    testing::internal::CaptureStderr();
    std::vector<ClipCluster> clusters;
    clusterByLength(clips, 1000, 0.95, true, clusters);
    // Sizes are clip lengths less the window length, sorted. The boundaries are the index of the
    // last size in each group, 2 and 4. Each pair is a group's largest size and its median; of the
    // two sizes 250 and 260 the lower is the median.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sv_sizes(5) : -2 1 3 250 260 \nboundaries(2) : 2 4 \nmax_median(2) : 3/1 260/250 \n");
    ASSERT_EQ(clusters.size(), 2u);
    // Clips by their start offsets: group {-2, 1, 3} holds clips 0, 2, 4.
    std::vector<int32_t> first, second;
    for (const AlignedClip& c : clusters[0].second)
        first.push_back(c.soff);
    for (const AlignedClip& c : clusters[1].second)
        second.push_back(c.soff);
    EXPECT_EQ(first, (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(second, (std::vector<int32_t>{1, 3}));
    // The consensus is the clip of median size: size 1 is clip 4, so 1001 bases from offset 4. In
    // the other group size 250 is clip 1, so 1250 bases from offset 1.
    EXPECT_EQ(clusters[0].first, bases.substr(4, 1001));
    EXPECT_EQ(clusters[1].first, bases.substr(1, 1250));
}

TEST(SvCallClusters, TwoLargestStay)
{
    // Each cluster's consensus is its original index as text, which shows afterwards which
    // clusters were kept and in what order.
    auto sized = [](std::vector<size_t> sizes) {
        std::vector<ClipCluster> clusters;
        for (size_t k = 0; k < sizes.size(); ++k)
            clusters.emplace_back(std::to_string(k), std::vector<AlignedClip>(sizes[k]));
        return clusters;
    };
    struct Case {
        std::vector<size_t> sizes;
        std::vector<std::string> kept;
        size_t unsupporting;
    } cases[] = {
        {{5, 7, 7}, {"1", "2"}, 5}, {{7, 5, 7}, {"0", "2"}, 5}, {{2, 9}, {"1", "0"}, 0},
        {{4}, {"0"}, 0},            {{1, 3, 2, 6}, {"3", "1"}, 3},
    };
    for (const Case& c : cases) {
        std::vector<ClipCluster> clusters = sized(c.sizes);
        std::vector<AlignedClip> unsupporting;
        selectTwoLargest(clusters, unsupporting);
        std::vector<std::string> kept;
        for (const ClipCluster& k : clusters)
            kept.push_back(k.first);
        EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.sizes);
        EXPECT_EQ(unsupporting.size(), c.unsupporting) << testing::PrintToString(c.sizes);
    }
}

// Evidence marking and window sizing on hand-made reads over contig "1" of
// 4,000 random bases.
class SvCallWindow : public ::testing::Test {
protected:
    // pos is 0-based here; one is added when the SAM line is written.
    struct SamRead {
        const char* name;
        uint32_t pos;
        const char* cigar;
    };

    static void SetUpTestSuite()
    {
        std::mt19937 rng(5);
        std::string& ref = bases();
        ref.assign(4000, 'A');
        for (char& c : ref)
            c = "ACGT"[rng() % 4];
        std::ofstream(dir().file("ref.fa")) << ">1\n" << ref << "\n";
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:1\tLN:4000\n@RG\tID:x\tSM:x\n";
        // Listed by position, because the header declares coordinate order and samtools index
        // needs it. The CIGARs put the events at known places: 600 + 300 = 900 for the deletions
        // and 600 + 400 = 1000 for the insertion.
        const SamRead reads[] = {
            {"start6D", 0, "30M6D100M"}, {"del5", 600, "300M5D300M"}, {"del4", 600, "300M4D300M"},
            {"ins5", 600, "400M5I200M"}, {"lead45", 950, "45S300M"},  {"trail45", 1100, "300M45S"},
        };
        for (const SamRead& r : reads) {
            std::string seq;
            uint32_t at = r.pos;
            const Cigar c = Cigar::parse(r.cigar);
            for (uint32_t x : c) {
                const uint32_t n = Cigar::getLen(x);
                switch (Cigar::getOp(x)) {
                case CigarOperator::M:
                    seq += ref.substr(at, n);
                    at += n;
                    break;
                case CigarOperator::D:
                    at += n;
                    break;
                default:
                    // Inserted and clipped bases use up read but no reference, so at stays put.
                    // They are filled with T, which makes ins5 400 + 5 + 200 = 605 bases long, as
                    // its CIGAR requires.
                    seq += std::string(n, 'T');
                }
            }
            sam += std::string(r.name) + "\t0\t1\t" + std::to_string(r.pos + 1) + "\t60\t" + r.cigar + "\t*\t0\t0\t" +
                   seq + "\t*\tRG:Z:x\n";
        }
        std::ofstream(dir().file("r.sam")) << sam;
        mustRunCall({"/usr/bin/samtools", "faidx", dir().file("ref.fa")});
        mustRunCall({"/usr/bin/samtools", "view", "-b", "-o", dir().file("r.bam"), dir().file("r.sam")});
        mustRunCall({"/usr/bin/samtools", "index", dir().file("r.bam")});
    }
    static ScratchDir& dir()
    {
        static ScratchDir d;
        return d;
    }
    static std::string& bases()
    {
        static std::string s;
        return s;
    }

    SvCallWindow() : bams({dir().file("r.bam")}), cache(bams.handles, {}), reference(dir().file("ref.fa").c_str())
    {
        reference.getContigs(contigs.list, contigs.index);
        // At this level the engine prints the counts and window ends that the tests read from
        // standard error.
        param.debug = 2;
    }

    // Standard error of one call, with its status.
    std::string call(int64_t start, int64_t end, uint32_t lastLoc, int& status)
    {
        // Caller and engine are new on each call, so a change to param takes effect and the only
        // trace of an earlier window is the lastLoc passed in.
        SvCaller caller(param, &reference, contigs, &cache);
        SvCaller::Engine engine(caller);
        engine.last_loc = lastLoc;
        std::deque<SVCalledCandidate> out;
        testing::internal::CaptureStderr();
        status = engine.callRegionBases(0, start, end, out);
        return testing::internal::GetCapturedStderr();
    }

    // The line of err that starts with prefix, without it.
    static std::string line(const std::string& err, const std::string& prefix)
    {
        const size_t at = err.find(prefix);
        // "(none)" tells a missing message apart from one that has nothing after the prefix, which
        // gives an empty string.
        if (at == std::string::npos)
            return "(none)";
        const size_t stop = err.find('\n', at);
        return err.substr(at + prefix.size(), stop - at - prefix.size());
    }

    OpenedBams bams;
    ReadCache cache;
    FAHandle reference;
    SvContigs contigs;
    LongReadSV::Param param;
};

TEST_F(SvCallWindow, EvidenceMarksAndTheQuietestEnds)
{
    int status = -1;
    // The window is the region padded by 500 on both sides; the read start6D ends at 136 and plays
    // no part in it.
    const std::string err = call(1000, 1200, 0, status);
    // Expected counts over the padded window [500, 1700).
    std::vector<int32_t> want(1200, 0);
    // Marks are clipped to the window, and overlapping marks add up: base 950 gets 1 from the
    // deletion, 1 from the insertion and 10 from the leading clip, 12 in all.
    auto add = [&](int64_t from, int64_t to, int32_t w) {
        for (int64_t i = std::max<int64_t>(from, 500); i < std::min<int64_t>(to, 1700); ++i)
            want[(size_t)(i - 500)] += w;
    };
    add(900 - 100, 905 + 100, 1);    // 5D at 900; the 4D marks nothing
    add(1000 - 100, 1000 + 100, 1);  // 5I at 1000
    add(950 - 100, 1000, 10);        // leading clip of 45 toward the region start
    add(1200, 1400 + 100, 10);       // trailing clip of 45 from the region end
    std::string counts;
    for (int32_t x : want)
        counts += " " + std::to_string(x);
    EXPECT_EQ(line(err, "locus_status 500-1700: "), counts);
    // Left of s_ext = 900 the counts fall to 0 at 799; right of 1300 at 1500.
    EXPECT_EQ(line(err, "s_padding="), "500 e_padding=1700 min_h=0 min_t=0 s_ext=799 e_ext=1500");
    EXPECT_EQ(status, 2);
}

TEST_F(SvCallWindow, ContigStartDepthAndTheLastWindow)
{
    int status = -1;
    // The padded window and s_ext start at 0; the 6D at 30 marks from 0 on.
    std::string err = call(50, 100, 0, status);
    EXPECT_EQ(line(err, "locus_status 0-600: ").substr(0, 8), " 1 1 1 1");
    // The first 30 characters end just after "min_t=", so the value of min_t is left unchecked.
    EXPECT_EQ(line(err, "s_padding=").substr(0, 30), "0 e_padding=600 min_h=1 min_t=");
    EXPECT_NE(err.find("s_ext=0 "), std::string::npos) << err.substr(err.size() > 300 ? err.size() - 300 : 0);

    // Five reads in [500, 1700): max_depth 5 calls, 4 skips.
    param.max_depth = 5;
    err = call(1000, 1200, 0, status);
    EXPECT_NE(status, 1);
    // Only a depth above the limit skips the window: 5 reads pass a limit of 5 and are turned away
    // at 4, with status 1.
    param.max_depth = 4;
    err = call(1000, 1200, 0, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(line(err, "skip due to high depth "), "5");
    // Raised again so that the depth limit can't decide the last_loc cases that follow.
    param.max_depth = 500;

    // The window [799, 1500) against the previous one's end.
    err = call(1000, 1200, 1500, status);
    EXPECT_EQ(status, 1);
    // An empty rest means the message was printed in full; had it been missing, line() would give
    // "(none)".
    EXPECT_EQ(line(err, "skip due to e_ext(1500) <= last_loc(1500)"), "");
    err = call(1000, 1200, 839, status);
    EXPECT_EQ(line(err, "adjust s_ext to last_loc("), "(none)");
    // The start may reach back 40 bases before last_loc: 839 - 40 = 799 leaves it as it is, while
    // 840 - 40 = 800 moves it up by one.
    err = call(1000, 1200, 840, status);
    EXPECT_EQ(line(err, "adjust s_ext to last_loc("), "800)");
}

TEST(SvCallOneSided, ClipJoinsTheOneClusterItMatches)
{
    std::mt19937 rng(9);
    std::string bases(600, 'A');
    for (char& c : bases)
        c = "ACGT"[rng() % 4];
    // One 600M element; the read keeps a byte pointer to it, so this vector must outlive the read.
    const std::vector<uint32_t> cigar = {Cigar::makeElement(600, CigarOperator::M)};
    Read read;
    read.bases = (const uint8_t*)bases.data();
    read.len = 600;
    read.qname = "one";
    read.cigar = (const uint8_t*)cigar.data();
    read.n_cigar_op = 1;
    // Clipped on the left only, at offset 100: its clips run right from there.
    ReadSvClip clip;
    // Only the first end is filled in and bnds[1] keeps its default, which is what makes the clip
    // one-sided.
    clip.bnds[0] = {0, &read, 1100, 100, 100};
    const std::map<std::string, ReadSvClip> clipMap = {{"one", clip}};
    const std::string match = bases.substr(100, 300), other = std::string(300, 'C');
    struct Case {
        std::vector<std::string> consensuses;
        int joined;   // cluster index, -1 for unsupporting
    } cases[] = {{{other, match}, 1}, {{match, match}, -1}, {{other, other}, -1}, {{match}, 0}};
    LongReadSV::Param param;
    SvContigs contigs;
    // Built with a null reference and no read cache, so matchOneSidedClips has to work from the
    // clips and the consensuses alone.
    SvCaller caller(param, nullptr, contigs);
    SvCaller::Engine engine(caller);
    for (const Case& c : cases) {
        std::vector<ClipCluster> clusters;
        for (const std::string& s : c.consensuses)
            clusters.emplace_back(s, std::vector<AlignedClip>());
        std::vector<AlignedClip> unsupporting;
        engine.matchOneSidedClips(clipMap, clusters, unsupporting);
        int joined = -1;
        for (size_t k = 0; k < clusters.size(); ++k)
            if (!clusters[k].second.empty())
                joined = (int)k;
        EXPECT_EQ(joined, c.joined) << c.consensuses.size();
        EXPECT_EQ(unsupporting.size(), c.joined < 0 ? 1u : 0u);
        const AlignedClip& got = c.joined < 0 ? unsupporting[0] : clusters[(size_t)c.joined].second[0];
        EXPECT_EQ(got.soff, 100);
        // The clip is cut to the length of the consensus: 300 bases from offset 100 end at 400.
        // The unmatched cases expect the same ends, their consensuses being 300 long too.
        EXPECT_EQ(got.eoff, 400);
        EXPECT_FALSE(got.bothEnds);
    }
}

} // namespace
