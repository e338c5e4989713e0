// CRAM input against samtools: records of CRAMs written by samtools (3.0 and
// 2.1, several slices per container) and of a second encoder's files, region
// and unmapped fetches through the CRAI, options, reference look-ups and
// errors, and the driver reading CRAM as it reads BAM.
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/FAHandle.h"

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>

using namespace variant;

namespace {

const std::string kSamtools = "/usr/bin/samtools";
const std::string kHts = "/usr/share/htslib-test/test/";

using HandlePtr = std::unique_ptr<BAMHandle>;

struct Records {
    std::vector<bam1_t*> list;
    Records() = default;
    Records(const Records&) = delete;
    ~Records()
    {
        for (bam1_t* b : list)
            bam1_destroy(b);
    }
};

std::string exceptionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

void readAll(BAMHandle* h, Records& out)
{
    for (;;) {
        bam1_t* b = nullptr;
        int r = h->bam_read1(b);
        if (r <= 0) {
            bam1_destroy(b);
            ASSERT_EQ(r, 0) << h->strerror();
            return;
        }
        out.list.push_back(b);
    }
}

// level 2: every byte of the record; 4: tag sets compared sorted by name.
void expectSameRecords(const Records& a, const Records& b, int level, const std::string& what)
{
    ASSERT_EQ(a.list.size(), b.list.size()) << what;
    for (size_t i = 0; i < a.list.size(); ++i)
        ASSERT_EQ(bam1_compare(a.list[i], b.list[i], level, false), 0)
            << what << ": record " << i << " " << bam1_qname(a.list[i]) << " vs " << bam1_qname(b.list[i]);
}

// Name and flag of every read a cursor returns for a region (tid -1: unplaced reads).
std::vector<std::string> fetchNames(BAMHandle::FetchState* fs, int tid, int begin, int end)
{
    std::vector<std::string> out;
    for (fs->fetch(tid, begin, end, 0); fs->cur; fs->next())
        out.push_back(std::string(bam1_qname(fs->cur)) + "/" + std::to_string(fs->cur->core.flag));
    return out;
}

// The BAM samtools makes of a CRAM: the decoded records in the codec's tag order.
std::string decodedBySamtools(const std::string& cram, const std::string& ref, const std::string& bam)
{
    mustRun({kSamtools, "view", "-b", "-T", ref, "-o", bam, cram});
    return bam;
}

struct CramFixture {
    SimulatedReads sim{6000, 11};
    std::string cram3, cram21;

    CramFixture()
    {
        cram3 = sim.dir.file("v30.cram");
        cram21 = sim.dir.file("v21.cram");
        // Small slices, three to a container: seeks land inside containers.
        for (auto [path, version] : {std::pair{cram3, "3.0"}, std::pair{cram21, "2.1"}}) {
            mustRun({kSamtools, "view", "-C", "-T", sim.ref, "--output-fmt-option", std::string("version=") + version,
                     "--output-fmt-option", "seqs_per_slice=300", "--output-fmt-option", "slices_per_container=3",
                     "-o", path, sim.bam});
            mustRun({kSamtools, "index", path});
        }
    }
};

CramFixture& fixture()
{
    static CramFixture f;
    return f;
}

// Random region fetches (every other one at a contig's ends when atEnds) and
// the unplaced reads of a CRAM through its index equal those of the BAM.
void expectFetchesEqualTheBam(const std::string& cram, FAHandle& ref, int queries, bool atEnds)
{
    CramFixture& f = fixture();
    HandlePtr c(openBAMHandle(cram, &ref, true));
    HandlePtr b(openBAMHandle(f.sim.bam, nullptr, true));
    ASSERT_EQ(c->readHeader(), 0);
    ASSERT_EQ(b->readHeader(), 0);
    std::unique_ptr<BAMHandle::FetchState> cs(c->newFetchState()), bs(b->newFetchState());
    std::mt19937 rng(9);
    for (int q = 0; q < queries; ++q) {
        const int tid = (int)(rng() % 3);
        const int len = f.sim.contigs[(size_t)tid].second;
        int begin = (int)(rng() % (unsigned)len);
        if (atEnds && q % 2 == 0)
            begin = q % 4 ? 0 : std::max(0, len - 3000);
        const int end = std::min(len, begin + 1 + (int)(rng() % 3000));
        ASSERT_EQ(fetchNames(cs.get(), tid, begin, end), fetchNames(bs.get(), tid, begin, end))
            << cram << " " << tid << ":" << begin << "-" << end;
    }
    EXPECT_EQ(fetchNames(cs.get(), -1, 0, 0), fetchNames(bs.get(), -1, 0, 0)) << cram;
    c.reset();
    releaseReferenceCache(&ref);
}

}  // namespace

TEST(CramInput, DecodesTheRecordsSamtoolsDecodes)
{
    CramFixture& f = fixture();
    FAHandle ref(f.sim.ref.c_str());
    for (const std::string& cram : {f.cram3, f.cram21}) {
        HandlePtr h(openBAMHandle(cram, &ref, true));
        ASSERT_EQ(h->formatName(), "CRAM");
        ASSERT_EQ(h->readHeader(), 0);
        Records got;
        readAll(h.get(), got);
        HandlePtr peer(openBAMHandle(decodedBySamtools(cram, f.sim.ref, cram + ".bam"), nullptr, false));
        ASSERT_EQ(peer->readHeader(), 0);
        Records want;
        readAll(peer.get(), want);
        expectSameRecords(got, want, 2, cram);
        // The same reads as the BAM it was made from; the codec moves MD and NM.
        HandlePtr bam(openBAMHandle(f.sim.bam, nullptr, false));
        ASSERT_EQ(bam->readHeader(), 0);
        Records original;
        readAll(bam.get(), original);
        expectSameRecords(got, original, 4, cram + " vs BAM");
        EXPECT_EQ(h->getHeader()->n_ref, 3);
        EXPECT_FALSE(h->hasRecordCount());
        EXPECT_EQ(h->eofSize(), 38);
        EXPECT_EQ(h->indexSuffix(), ".crai");
        releaseReferenceCache(&ref);
    }
}

// Files of a second encoder, a read of a million bases (more than the
// decoder's block of record data) between short ones, and a record with
// 900 kB of tags (samtools' CRAMs of the test SAMs).
TEST(CramInput, SecondEncoderFilesAndLargeRecordsDecodeAsSamtoolsDecodesThem)
{
    ScratchDir dir;
    for (auto [input, fa] : {std::pair{"ce#5b_java.cram", "ce.fa"}, std::pair{"auxf#values_java.cram", "auxf.fa"},
                             std::pair{"ce#large_seq.sam", "ce.fa"}, std::pair{"xx#large_aux.sam", "xx.fa"}}) {
        // A private copy of the reference: htslib may write its index beside it.
        std::string ref = dir.file(fa);
        mustRun({"/bin/cp", kHts + fa, ref});
        mustRun({kSamtools, "faidx", ref});
        FAHandle fh(ref.c_str());
        std::string cram = kHts + input;
        if (cram.ends_with(".sam")) {
            cram = dir.file(std::string(input) + ".cram");
            mustRun({kSamtools, "view", "-C", "-T", ref, "-o", cram, kHts + input});
        }
        HandlePtr h(openBAMHandle(cram, &fh, false));
        ASSERT_EQ(h->readHeader(), 0);
        Records got;
        readAll(h.get(), got);
        HandlePtr peer(openBAMHandle(decodedBySamtools(cram, ref, dir.file(std::string(input) + ".bam")), nullptr,
                                     false));
        ASSERT_EQ(peer->readHeader(), 0);
        Records want;
        readAll(peer.get(), want);
        EXPECT_FALSE(got.list.empty());
        expectSameRecords(got, want, 2, input);
        h.reset();
        releaseReferenceCache(&fh);
    }
}

// Our cursor returns reads overlapping [begin, end) and those ending at begin.
TEST(CramInput, RegionFetchesThroughTheCraiEqualTheBamAndSamtools)
{
    CramFixture& f = fixture();
    FAHandle ref(f.sim.ref.c_str());
    std::mt19937 rng(5);
    for (const std::string& cram : {f.cram3, f.cram21}) {
        HandlePtr c(openBAMHandle(cram, &ref, true));
        HandlePtr b(openBAMHandle(f.sim.bam, nullptr, true));
        ASSERT_EQ(c->readHeader(), 0);
        ASSERT_EQ(b->readHeader(), 0);
        std::unique_ptr<BAMHandle::FetchState> cs(c->newFetchState()), bs(b->newFetchState());
        for (int q = 0; q < 200; ++q) {
            const int tid = (int)(rng() % 3);
            const int len = f.sim.contigs[(size_t)tid].second;
            const int begin = (int)(rng() % (unsigned)len);
            const int end = std::min(len, begin + 1 + (int)(rng() % 3000));
            const std::vector<std::string> got = fetchNames(cs.get(), tid, begin, end);
            const std::vector<std::string> want = fetchNames(bs.get(), tid, begin, end);
            ASSERT_EQ(got, want) << cram << " " << tid << ":" << begin << "-" << end;
            if (q % 20 == 0) {
                // samtools' region is the same minus reads that end at begin.
                std::string region = f.sim.contigs[(size_t)tid].first + ":" + std::to_string(begin + 1) + "-" +
                                     std::to_string(end);
                std::vector<std::string> lines = splitLines(mustRun({kSamtools, "view", "-T", f.sim.ref, cram, region}));
                size_t endingAtBegin = 0;
                for (cs->fetch(tid, begin, end, 0); cs->cur; cs->next())
                    endingAtBegin += bam1_end(cs->cur) == (uint32_t)begin;
                EXPECT_EQ(lines.size() + endingAtBegin, got.size()) << region;
            }
        }
        // Reads without coordinates come after every placed read.
        std::vector<std::string> got;
        for (cs->fetch(-1, 0, 0, 0); cs->cur; cs->next())
            got.push_back(bam1_qname(cs->cur));
        std::vector<std::string> lines = splitLines(mustRun({kSamtools, "view", "-T", f.sim.ref, cram, "*"}));
        ASSERT_EQ(got.size(), lines.size());
        ASSERT_FALSE(got.empty());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], splitTabs(lines[i])[0]);
        c.reset();
        releaseReferenceCache(&ref);
    }
}

TEST(CramInput, MultiReferenceSlicesIndexedAndFetchedAsSamtoolsDoes)
{
    CramFixture& f = fixture();
    // Slices that cross contig ends hold the records of two references.
    const std::string cram = f.sim.dir.file("multi.cram");
    mustRun({kSamtools, "view", "-C", "-T", f.sim.ref, "--output-fmt-option", "multi_seq_per_slice=1",
             "--output-fmt-option", "seqs_per_slice=700", "--output-fmt-option", "slices_per_container=2", "-o",
             cram, f.sim.bam});
    const std::string theirs = f.sim.dir.file("theirs.crai");
    mustRun({kSamtools, "index", "-o", theirs, cram});
    const std::string want = mustRun({"/bin/gzip", "-dc", theirs});
    std::set<std::pair<std::string, std::string>> slices, shared;
    for (const std::string& line : splitLines(want)) {
        const std::vector<std::string> t = splitTabs(line);
        ASSERT_EQ(t.size(), 6u);
        if (!slices.insert({t[3], t[4]}).second)
            shared.insert({t[3], t[4]});
    }
    ASSERT_FALSE(shared.empty()) << "no slice with several references";

    FAHandle ref(f.sim.ref.c_str());
    std::unique_ptr<CramIndex> rebuilt(CramIndex::load(cram, &ref, "2"));
    EXPECT_EQ(mustRun({"/bin/gzip", "-dc", cram + ".crai"}), want);
    EXPECT_TRUE(std::ifstream(cram + ".bai").good());

    // Slices shared by two references are found from either one.
    expectFetchesEqualTheBam(cram, ref, 100, true);
}

TEST(CramInput, IndexBuildFailureIsAnError)
{
    ScratchDir dir;
    const std::string path = dir.file("cut.cram");
    {
        std::ofstream out(path);
        out << "CRAM" << std::string(40, '\3');
    }
    CRAMImpl h(path);
    EXPECT_EQ(exceptionText([&] { (void)h.buildIndex(); }).rfind("Error: Failed to build index for cram " + path + ": ", 0),
              0u);
    EXPECT_FALSE(std::ifstream(path + ".crai").good());
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"cut.cram"});
}

TEST(CramInput, CodecStatisticsCountSlicesRecordsAndSeeks)
{
    CramFixture& f = fixture();
    FAHandle ref(f.sim.ref.c_str());
    // The layout as our container parser sees it: containers, slices, records.
    CramLayout layout(IOHandle::create(f.cram3.c_str(), "r"));
    ASSERT_TRUE(layout.open());
    std::vector<const CramContainer*> containers;
    int64_t slices = 0, records = 0;
    for (const CramContainer* c = layout.at(layout.firstContainer()); c && !c->slices.empty();
         c = layout.at(c->next())) {
        containers.push_back(c);
        slices += (int64_t)c->slices.size();
        for (const CramSlice& s : c->slices)
            records += s.records;
    }
    ASSERT_GE(containers.size(), 3u);
    ASSERT_EQ(containers[0]->slices.size(), 3u);

    auto* h = dynamic_cast<CRAMImpl*>(openBAMHandle(f.cram3, &ref, true));
    HandlePtr owner(h);
    ASSERT_EQ(h->readHeader(), 0);
    {
        Records all;
        readAll(h, all);
        EXPECT_EQ((int64_t)all.list.size(), records);
    }
    {
        // A clone's counters join its parent's when it closes.
        HandlePtr clone(h->clone());
        ASSERT_EQ(clone->readHeader(), 0);
        Records all;
        readAll(clone.get(), all);
    }
    CRAMImpl::CodecStats t = h->codecStats();
    EXPECT_EQ(t.containers, 2 * (int64_t)containers.size());
    EXPECT_EQ(t.slices, 2 * slices);
    EXPECT_EQ(t.reads, 2 * records);
    EXPECT_EQ(t.skipped + t.dropped + t.rewindSlices, 0);

    // A seek to slice 2 reads past slices 0 and 1; one elsewhere drops slice 2.
    CRAMImpl fresh(f.cram3);
    fresh.open("r");
    const CramContainer* first = containers[0];
    ASSERT_EQ(fresh.seek(((uint64_t)first->offset << 16) + 2), 0);
    ASSERT_EQ(fresh.seek((uint64_t)containers[2]->offset << 16), 0);
    t = fresh.codecStats();
    EXPECT_EQ(t.skipped, first->slices[0].records + first->slices[1].records);
    EXPECT_EQ(t.dropped, first->slices[2].records);
    EXPECT_EQ(t.containers, 2);

    setenv("cram_dumpstat", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->close(), 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    unsetenv("cram_dumpstat");
    EXPECT_EQ(printed, "cram stat: total " + std::to_string(2 * containers.size()) + "/" + std::to_string(2 * slices) +
                           "/0 containers/slices/rewind_slices " + std::to_string(2 * records) +
                           "/0/0 reads/skipped/dropped " + f.cram3 + "\n");
    owner.reset();
    releaseReferenceCache(&ref);
}

// Shards meet inside slices: the walker that ends a shard there and the one
// that starts the next both read the slice. It is decoded once for both,
// whichever comes first, and each reads on with the records it would have
// read alone.
TEST(CramInput, SliceWhereTwoClonesMeetIsDecodedOnce)
{
    CramFixture& f = fixture();
    FAHandle ref(f.sim.ref.c_str());
    CramLayout layout(IOHandle::create(f.cram3.c_str(), "r"));
    ASSERT_TRUE(layout.open());
    std::vector<const CramContainer*> containers;
    for (const CramContainer* c = layout.at(layout.firstContainer()); c && !c->slices.empty();
         c = layout.at(c->next()))
        containers.push_back(c);
    ASSERT_GE(containers.size(), 4u);
    ASSERT_EQ(containers[2]->slices.size(), 3u);
    auto offset = [&](size_t c, int slice) { return ((uint64_t)containers[c]->offset << 16) + (uint64_t)slice; };
    // Every record from container 1 slice 2 on, read alone.
    Records want;
    {
        CRAMImpl alone(f.cram3);
        alone.open("r");
        ASSERT_EQ(alone.readHeader(), 0);
        ASSERT_EQ(alone.seek(offset(1, 2)), 0);
        readAll(&alone, want);
    }
    auto* h = dynamic_cast<CRAMImpl*>(openBAMHandle(f.cram3, &ref, true));
    HandlePtr owner(h);
    ASSERT_EQ(h->readHeader(), 0);
    {
        HandlePtr clone(h->clone());
        ASSERT_EQ(clone->readHeader(), 0);
        // The first walker ends its shard a few records into the slice and moves on.
        bam1_t* b = nullptr;
        ASSERT_EQ(h->seek(offset(1, 1)), 0);
        for (int i = 0; i < containers[1]->slices[1].records + 5; ++i)
            ASSERT_GT(h->bam_read1(b), 0);
        ASSERT_EQ(h->seek(offset(2, 1)), 0);
        ASSERT_GT(h->bam_read1(b), 0);
        bam1_destroy(b);
        // The second starts its shard there and reads on across the slice the
        // first started in (its codec passes over the slice before that one).
        ASSERT_EQ(clone->seek(offset(1, 2)), 0);
        Records got;
        readAll(clone.get(), got);
        expectSameRecords(got, want, 2, "clone");
    }
    const CRAMImpl::CodecStats t = h->codecStats();
    int64_t slices = 0;
    for (const CramContainer* c : containers)
        slices += (int64_t)c->slices.size();
    // Container 0 is never read; slice 0 of containers 1 and 2 is decoded by
    // both (each codec passes through it), every other slice once: slices 1
    // and 2 of container 1 and slice 1 of container 2 are the first's.
    EXPECT_EQ(t.slices, slices - 3 + 2);
    owner.reset();
    releaseReferenceCache(&ref);
}

TEST(CramInput, ConsecutiveWindowsReadEveryPlacedReadOnce)
{
    CramFixture& f = fixture();
    FAHandle ref(f.sim.ref.c_str());
    HandlePtr c(openBAMHandle(f.cram3, &ref, true));
    HandlePtr b(openBAMHandle(f.sim.bam, nullptr, true));
    ASSERT_EQ(c->readHeader(), 0);
    ASSERT_EQ(b->readHeader(), 0);
    std::unique_ptr<BAMHandle::FetchState> cs(c->newFetchState()), bs(b->newFetchState());
    for (int tid = 0; tid < 3; ++tid) {
        const int len = f.sim.contigs[(size_t)tid].second;
        for (int w = 0; w < len; w += 1000) {
            std::vector<std::string> got, want;
            for (cs->fetch(tid, w, w + 1000, w); cs->cur; cs->next())
                got.push_back(bam1_qname(cs->cur));
            for (bs->fetch(tid, w, w + 1000, w); bs->cur; bs->next())
                want.push_back(bam1_qname(bs->cur));
            ASSERT_EQ(got, want) << tid << ":" << w;
        }
    }
    c.reset();
    releaseReferenceCache(&ref);
}

// Regions across a stretch without reads all lie in the one slice that spans
// it. Starting inside the stretch (as a shard may), no region holds a read
// to continue from, so each region's index query leads back to that slice:
// it is decoded once and rewound in memory after that.
TEST(CramInput, RegionsInsideOneLongSliceDecodeItOnce)
{
    CramFixture& f = fixture();
    const std::string bam = f.sim.dir.file("gap.bam"), cram = f.sim.dir.file("gap.cram");
    mustRun({kSamtools, "view", "-b", "-e", "rname != \"chrA\" || pos < 3000 || pos >= 50000", "-o", bam, f.sim.bam});
    mustRun({kSamtools, "index", bam});
    mustRun({kSamtools, "view", "-C", "-T", f.sim.ref, "--output-fmt-option", "seqs_per_slice=100000", "-o", cram, bam});
    mustRun({kSamtools, "index", cram});
    FAHandle ref(f.sim.ref.c_str());
    auto* h = dynamic_cast<CRAMImpl*>(openBAMHandle(cram, &ref, true));
    HandlePtr c(h);
    HandlePtr b(openBAMHandle(bam, nullptr, true));
    ASSERT_EQ(c->readHeader(), 0);
    ASSERT_EQ(b->readHeader(), 0);
    std::unique_ptr<BAMHandle::FetchState> cs(c->newFetchState()), bs(b->newFetchState());
    int gapRegions = 0;
    for (int w = 10000; w < f.sim.contigs[0].second; w += 1000) {
        gapRegions += w + 1000 <= 50000;
        std::vector<std::string> got, want;
        for (cs->fetch(0, w, w + 1000, w); cs->cur; cs->next())
            got.push_back(bam1_qname(cs->cur));
        for (bs->fetch(0, w, w + 1000, w); bs->cur; bs->next())
            want.push_back(bam1_qname(bs->cur));
        ASSERT_EQ(got, want) << w;
    }
    const CRAMImpl::CodecStats t = h->codecStats();
    // chrA's slice, and chrB's for the record that ends the last region.
    EXPECT_EQ(t.slices, 2);
    EXPECT_GE(t.rewindSlices, gapRegions - 1);
    c.reset();
    releaseReferenceCache(&ref);
}

// The reference cache's statistics are printed at exit, after the caches
// are gone, from the statistics that outlive them.
TEST(CramInput, ReferenceStatisticsPrintedAtExitNameTheReference)
{
    CramFixture& f = fixture();
    setenv("cram_dumpstat", "1", 1);
    const CommandResult r = runCommand({DRIVER_PATH, "-t", "8", "-r", f.sim.ref, "-i", f.cram3, "--algo", "ReadWriter",
                                        f.sim.dir.file("stat.bam")});
    unsetenv("cram_dumpstat");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" purges, " + f.sim.ref + "\n"), std::string::npos) << r.err;
}

TEST(CramInput, ReadOptions)
{
    CramFixture& f = fixture();
    FAHandle ref(f.sim.ref.c_str());
    HandlePtr h(openBAMHandle(f.cram3, &ref, true));
    EXPECT_TRUE(h->applyOptions({{"decode_md", "0"}, {"ignore_md5", "1"}, {"bam_compression", "3"}}));
    EXPECT_TRUE(h->applyOptions({{"decode_md", ""}}));
    struct Case {
        std::map<std::string, std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {{{"foo", "1"}, {"bar", "2"}}, "Error: cram_read_options: Unknown option keys: bar, foo\n"},
        {{{"compressor", "rans"}}, "Error: cram_read_options: Unknown option keys: compressor\n"},
        {{{"decode_md", "yes"}}, "Error: cram_read_options: Invalid decode_md value yes\n"},
        {{{"ignore_md5", "-1"}}, "Error: cram_read_options: Invalid ignore_md5 value -1\n"},
        {{{"verbose", "1x"}}, "Error: cram_read_options: Invalid verbose value 1x\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exceptionText([&] { h->applyOptions(c.options); }), c.error);
    // Without MD generation the decoded records carry no MD tags.
    HandlePtr plain(openBAMHandle(f.cram3, &ref, false));
    ASSERT_TRUE(plain->applyOptions({{"decode_md", "0"}}));
    Records got;
    readAll(plain.get(), got);
    ASSERT_FALSE(got.list.empty());
    for (bam1_t* b : got.list)
        ASSERT_EQ(bam1_aux_find(b, "MD"), nullptr);
    h.reset();
    plain.reset();
    releaseReferenceCache(&ref);
}

TEST(CramInput, ReferenceFoundByDigestInPathAndCache)
{
    CramFixture& f = fixture();
    ScratchDir dir;
    // The M5 of the first contig names its sequence file; samtools computes it.
    std::string m5;
    for (const std::string& line : splitLines(mustRun({kSamtools, "dict", f.sim.ref})))
        for (const std::string& field : splitTabs(line))
            if (field.rfind("M5:", 0) == 0 && m5.empty())
                m5 = field.substr(3);
    ASSERT_EQ(m5.size(), 32u);
    // Keep only chrA: a one-contig CRAM with no reference path inside.
    std::string one = dir.file("one.cram");
    mustRun({kSamtools, "view", "-C", "-T", f.sim.ref, "--no-PG", "-o", one, f.sim.bam, "chrA"});
    std::string seq;
    for (const std::string& line : splitLines(readFile(f.sim.ref))) {
        if (line[0] == '>') {
            if (!seq.empty())
                break;
            continue;
        }
        seq += line;
    }
    mustRun({"/bin/mkdir", "-p", dir.file("path"), dir.file("cache/" + m5.substr(0, 2) + "/" + m5.substr(2, 2))});
    for (const std::string& file : {dir.file("path/" + m5), dir.file("cache/" + m5.substr(0, 2) + "/" +
                                                                       m5.substr(2, 2) + "/" + m5.substr(4))}) {
        FILE* out = fopen(file.c_str(), "w");
        ASSERT_TRUE(out);
        fwrite(seq.data(), 1, seq.size(), out);
        fclose(out);
    }
    HandlePtr bam(openBAMHandle(f.sim.bam, nullptr, false));
    size_t chrA = 0;
    {
        ASSERT_EQ(bam->readHeader(), 0);
        Records all;
        readAll(bam.get(), all);
        for (bam1_t* b : all.list)
            chrA += b->core.tid == 0;
    }
    const char* const saved = std::getenv("REF_PATH");
    struct Lookup {
        std::string path, cache;
    };
    for (const Lookup& l : {Lookup{dir.file("path"), ""}, Lookup{dir.file("nowhere"), dir.file("cache/%2s/%2s/%s")}}) {
        setenv("REF_PATH", l.path.c_str(), 1);
        if (l.cache.empty())
            unsetenv("REF_CACHE");
        else
            setenv("REF_CACHE", l.cache.c_str(), 1);
        // The reference file named in the header is out of reach.
        std::string moved = dir.file("moved.cram");
        mustRun({"/bin/cp", one, moved});
        HandlePtr h(openBAMHandle(moved, nullptr, false));
        Records got;
        readAll(h.get(), got);
        EXPECT_EQ(got.list.size(), chrA) << l.path;
    }
    unsetenv("REF_CACHE");
    if (saved)
        setenv("REF_PATH", saved, 1);
}

TEST(CramInput, OpeningFailures)
{
    ScratchDir dir;
    CramFixture& f = fixture();
    EXPECT_EQ(exceptionText([&] { openBAMHandle(f.cram3, nullptr, true); }),
              "Error: cram input needs reference (-r) to read " + f.cram3);
    std::string cut = dir.file("cut.cram");
    std::string bytes = readFile(f.cram3);
    for (size_t keep : {(size_t)10, (size_t)26}) {
        FILE* out = fopen(cut.c_str(), "w");
        fwrite(bytes.data(), 1, keep, out);
        fclose(out);
        std::string text = exceptionText([&] { openBAMHandle(cut, nullptr, false); });
        // Shorter than the file definition: not CRAM, so BAM, whose header read fails later.
        if (keep < 26)
            EXPECT_EQ(text, "");
        else
            EXPECT_EQ(text, "Error: Failed to open cram file " + cut + ": corrupted or truncated file\n");
    }
    std::string noIndex = dir.file("x.cram");
    mustRun({"/bin/cp", f.cram3, noIndex});
    FAHandle ref(f.sim.ref.c_str());
    EXPECT_EQ(exceptionText([&] { openBAMHandle(noIndex, &ref, true); }),
              "Error: Failed to load index file " + noIndex + ".crai\n");
    releaseReferenceCache(&ref);
}

TEST(CramInput, RegionFetchesThroughABaiMadeFromTheCraiEqualTheBam)
{
    CramFixture& f = fixture();
    ScratchDir dir;
    FAHandle ref(f.sim.ref.c_str());
    for (const std::string& source : {f.cram3, f.cram21}) {
        // Only a BAI beside the copy: the index comes from it.
        std::string cram = dir.file("b.cram");
        mustRun({"/bin/cp", source, cram});
        mustRun({"/bin/rm", "-f", cram + ".bai"});
        buildBaiFromCrai(source + ".crai", cram + ".bai", 3);
        expectFetchesEqualTheBam(cram, ref, 200, false);
    }
    EXPECT_EQ(exceptionText([&] { buildBaiFromCrai(dir.file("none.crai"), dir.file("none.bai"), 3); }),
              "Error: Failed to open file " + dir.file("none.crai") + ", No such file or directory\n");
}
