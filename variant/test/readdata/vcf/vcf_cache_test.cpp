// The indexed VCF reader against tabix on files made by bcftools: window
// contents, records reaching across windows, long lines, per-thread copies,
// contig checks and broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/RunCommand.h"

namespace {

const uint32_t kLength = 200000;

// Sorted records on chr1 and chr2: SNPs, deletions up to 3 kb, "END=" blocks
// up to 5 kb, and one record with a 40 KiB INFO value.
std::string makeVcfText()
{
    std::mt19937 rng(5);
    std::string text = "##fileformat=VCFv4.2\n"
                       "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
                       "##INFO=<ID=LONG,Number=1,Type=String,Description=\"Long\">\n"
                       "##contig=<ID=chr1,length=200000>\n##contig=<ID=chr2,length=200000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const char* contig : {"chr1", "chr2"}) {
        std::vector<uint32_t> starts;
        for (int i = 0; i < 3000; ++i)
            starts.push_back(1 + rng() % (kLength - 6000));
        std::sort(starts.begin(), starts.end());
        for (size_t i = 0; i < starts.size(); ++i) {
            uint32_t pos = starts[i];
            std::string line = std::string(contig) + "\t" + std::to_string(pos) + "\t.\t";
            int kind = (int)(rng() % 10);
            if (kind == 0) {
                line += std::string(1 + rng() % 3000, 'A') + "\tA\t.\t.\t.";
            } else if (kind == 1) {
                line += "A\t<NON_REF>\t.\t.\tEND=" + std::to_string(pos + rng() % 5000);
            } else {
                line += "A\tC\t.\t.\t.";
            }
            if (i == 1500 && contig[3] == '1')
                line = std::string(contig) + "\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\tLONG=" +
                       std::string(40 * 1024, 'x');
            text += line + "\n";
        }
    }
    return text;
}

class CacheFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        std::string plain = dir->file("raw.vcf");
        FILE* f = fopen(plain.c_str(), "w");
        std::string text = makeVcfText();
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        gz = dir->file("calls.vcf.gz");
        CommandResult r = runCommand({"/usr/bin/bcftools", "view", "-Oz", "-o", gz, plain});
        ASSERT_EQ(r.status, 0) << r.err;
        r = runCommand({"/usr/bin/tabix", "-p", "vcf", gz});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() { delete dir; }

    static long tabixCount(const std::string& region)
    {
        CommandResult r = runCommand({"/usr/bin/tabix", gz, region});
        EXPECT_EQ(r.status, 0) << r.err;
        long n = 0;
        for (char c : r.out)
            n += c == '\n';
        return n;
    }

    static ScratchDir* dir;
    static std::string gz;
};
ScratchDir* CacheFixture::dir = nullptr;
std::string CacheFixture::gz;

std::string windowCounts(VCFCache& cache, const char* contig, uint32_t step)
{
    std::string out;
    cache.seekContig(contig);
    std::vector<const VCFCache::Event*> events;
    for (uint32_t b = 0; b < kLength; b += step) {
        cache.setWindow(b, b + step);
        events.clear();
        cache.getEvents(b, b + step, events);
        out += std::to_string(events.size()) + " ";
    }
    return out;
}

TEST_F(CacheFixture, WindowsHoldWhatTabixFinds)
{
    VCFCache cache(gz, GenomeIndex::Param{"vcf"});
    for (const char* contig : {"chr1", "chr2"}) {
        std::istringstream got(windowCounts(cache, contig, 1000));
        // Every third window against tabix (one process per query).
        for (uint32_t b = 0; b < kLength; b += 1000) {
            long n = -1;
            got >> n;
            if (b % 3000 == 0) {
                EXPECT_EQ(n, tabixCount(std::string(contig) + ":" + std::to_string(b + 1) + "-" +
                                        std::to_string(b + 1000)))
                    << contig << ":" << b;
            }
        }
    }
    // Short forward moves read on; the 40 KiB line made the blocks grow.
    EXPECT_LT(cache.stats().seeks, 10u);
    EXPECT_GE(cache.stats().maxBlockSize, 65536u);
}

TEST_F(CacheFixture, JumpsAndBackwardMovesReposition)
{
    VCFCache cache(gz, GenomeIndex::Param{"vcf"});
    cache.seekContig("chr1");
    std::vector<const VCFCache::Event*> events;
    struct Case {
        uint32_t b, e;
    } cases[] = {{50000, 51000}, {120000, 121000}, {3000, 9000}, {3500, 3600}, {190000, 200000}, {0, 1}};
    for (const Case& c : cases) {
        cache.setWindow(c.b, c.e);
        events.clear();
        cache.getEvents(c.b, c.e, events);
        EXPECT_EQ((long)events.size(),
                  tabixCount("chr1:" + std::to_string(c.b + 1) + "-" + std::to_string(c.e)))
            << c.b;
        for (const VCFCache::Event* e : events) {
            EXPECT_STREQ(e->text, "chr1");
            EXPECT_LT(e->pos, c.e);
            EXPECT_GT(e->end, c.b);
        }
    }
    // Another contig, then an unknown one, empty the window.
    cache.seekContig("chr2");
    cache.setWindow(0, 1000);
    cache.seekContig("chrX");
    EXPECT_EQ(cache.windowSize(), 0u);
}

// Windows that step one record at a time and reach back over the last
// one, as training steps do: every read ends just past a window, so some
// text block fills exactly at the end of a read; the next read must still
// find the records after it.
TEST(VCFCache, StepsEndingOnAFullBlockLoseNoRecord)
{
    ScratchDir dir;
    std::mt19937 rng(11);
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    const uint32_t count = 200000, spacing = 5;
    for (uint32_t i = 0; i < count; ++i)
        text += "chr1\t" + std::to_string(1 + i * spacing) + "\t" + std::string(1 + rng() % 40, 'i') +
                "\tA\tC\t.\t.\t.\n";
    const std::string plain = dir.file("steps.vcf"), gz = dir.file("steps.vcf.gz");
    FILE* f = fopen(plain.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    ASSERT_EQ(runCommand({"/usr/bin/bcftools", "view", "-Oz", "-o", gz, plain}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-p", "vcf", gz}).status, 0);

    VCFCache cache(gz, GenomeIndex::Param{"vcf"});
    cache.seekContig("chr1");
    std::vector<const VCFCache::Event*> events;
    const uint32_t back = 20;
    for (uint32_t b = 0; b < count * spacing; b += spacing) {
        const uint32_t lo = b > back ? b - back : 0, hi = b + spacing;
        cache.setWindow(lo, hi);
        events.clear();
        cache.getEvents(lo, hi, events);
        // Records sit at 0-based positions i * spacing.
        const size_t expected = (hi - 1) / spacing - (lo + spacing - 1) / spacing + 1;
        ASSERT_EQ(events.size(), expected) << "window " << lo << "-" << hi;
    }
}

// The records of every window of a walk, text included; with release the
// window is compacted once read and again after use, and the stream gives up
// its buffers, as the streaming joint genotyping does at many inputs.
std::string windowRecords(VCFCache& cache, const char* contig, uint32_t step, bool release)
{
    std::string out;
    cache.seekContig(contig);
    std::vector<const VCFCache::Event*> events;
    for (uint32_t b = 0; b < kLength; b += step) {
        cache.setWindow(b, b + step);
        if (release)
            cache.compact(b);
        events.clear();
        cache.getEvents(b, b + step, events);
        for (const VCFCache::Event* e : events) {
            out += std::to_string(e->pos) + "-" + std::to_string(e->end);
            for (uint32_t k = 0; k < e->count; ++k)
                out += std::string("|") + e->column((int)k);
            out += "\n";
        }
        out += "--\n";
        if (release) {
            cache.compact(b + step);
            cache.releaseStream();
        }
    }
    return out;
}

// Records reaching over many windows (END blocks, long deletions) and the
// 40 KiB line survive the release, and reading resumes inside the
// decompressed block it stopped in, on the owner and on thread copies.
TEST_F(CacheFixture, ReleasingBuffersBetweenWindowsChangesNoRecord)
{
    VCFCache kept(gz, GenomeIndex::Param{"vcf"});
    VCFCache released(gz, GenomeIndex::Param{"vcf"});
    for (const char* contig : {"chr1", "chr2"}) {
        SCOPED_TRACE(contig);
        const std::string expected = windowRecords(kept, contig, 700, false);
        EXPECT_EQ(windowRecords(released, contig, 700, true), expected);
        // Only what reaches past the window is kept.
        EXPECT_LE(released.windowSize(), 10u);
        std::string got;
        std::thread thread([&] {
            VCFCache copy(released);
            got = windowRecords(copy, contig, 700, true);
            // A copy's freed blocks go to its thread's list; the small
            // kept blocks must not be handed out as full ones.
            got += windowRecords(copy, contig, 300, false);
        });
        thread.join();
        EXPECT_EQ(got, expected + windowRecords(kept, contig, 300, false));
    }
}

TEST_F(CacheFixture, CopiesOnThreadsSeeTheSame)
{
    VCFCache source(gz, GenomeIndex::Param{"vcf"});
    std::string expected = windowCounts(source, "chr2", 700);
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            VCFCache copy(source);
            got[i] = windowCounts(copy, i % 2 ? "chr2" : "chr1", 700);
            got[i] = windowCounts(copy, "chr2", 700);
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& g : got)
        EXPECT_EQ(g, expected);
}

TEST_F(CacheFixture, HeaderFirstRecordAndContigs)
{
    VCFCache cache(gz, GenomeIndex::Param{"vcf"});
    VCFHeader header;
    std::vector<uint8_t> buffer;
    const VCFCache::Event* first = cache.readFirstRecord(header, buffer);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->text, "chr1");
    EXPECT_EQ(header.getContigs().begin()->second.size(), 2u);
    // tabix records no lengths: they come from the header.
    std::vector<Contig> contigs = cache.contigs();
    ASSERT_EQ(contigs.size(), 2u);
    EXPECT_EQ(contigs[0].end, kLength);

    std::map<std::string, uint32_t> names = {{"chr1", 0}, {"chr2", 1}};
    struct Case {
        std::vector<Contig> reference;
        bool strict;
        bool compatible;
        const char* message;
    } cases[] = {
        {{{"chr1", 0, kLength}, {"chr2", 0, kLength}}, true, true, ""},
        {{{"chr1", 0, kLength}, {"chr2", 0, 5}}, false, false,
         "Contig chr2 has a different size in the vcf file"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(cache.checkContigs(c.reference, names, c.strict), c.compatible);
        std::string err = testing::internal::GetCapturedStderr();
        // A refusal prints nothing: its reason goes into the caller's one error line.
        const std::string said = c.compatible ? err : cache.contigProblem();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        if (!c.compatible)
            EXPECT_EQ(err, "");
    }
    std::map<std::string, uint32_t> onlyOne = {{"chr1", 0}};
    std::vector<Contig> one = {{"chr1", 0, kLength}};
    // Said in both modes: a warning when accepted, the reason of the refusal
    // otherwise.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache.checkContigs(one, onlyOne, false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: Contig chr2 from the vcf file " + gz + " is not present in the reference\n");
    EXPECT_EQ(cache.contigProblem(), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.checkContigs(one, onlyOne, true));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(cache.contigProblem(), "Contig chr2 from the vcf file " + gz + " is not present in the reference");
    std::map<std::string, uint32_t> none = {{"chrZ", 0}};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache.checkContigs(one, none, false));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: Contigs in the vcf file " + gz + " do not match any contigs in the reference\n"),
              std::string::npos)
        << err;
}

TEST(VCFCache, BrokenFilesGiveClearErrors)
{
    ScratchDir dir;
    auto write = [&](const std::string& name, const std::string& text) {
        std::string path = dir.file(name);
        FILE* f = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return path;
    };
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "Empty vcf file"},
        {"#CHROM\tPOS\n", "Unrecognized format for vcf file"},
        {"##fileformat=VCFv3.3\n", "Unsupported format v3.3 for vcf file"},
        // The index's own message, naming the index file.
        {"##fileformat=VCFv4.1\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n",
         "Error: Failed to open index file " + dir.file("bad.vcf.idx") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::string path = write("bad.vcf", c.text);
        try {
            VCFCache cache(path, GenomeIndex::Param{"vcf"});
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    try {
        VCFCache cache(dir.file("missing.vcf.gz"), GenomeIndex::Param{"vcf"});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to open vcf file"), std::string::npos) << e.what();
    }

    // A bgzipped file cut inside its last line, indexed before the cut.
    std::string text = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int i = 1; i <= 200; ++i)
        text += "chr1\t" + std::to_string(i * 10) + "\t.\tA\tC\t.\t.\t.\n";
    std::string good = write("good.vcf", text);
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", good}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-p", "vcf", good + ".gz"}).status, 0);
    std::string cut = write("cut.vcf", text.substr(0, text.size() - 5));
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", cut}).status, 0);
    ASSERT_EQ(runCommand({"/bin/cp", good + ".gz.tbi", cut + ".gz.tbi"}).status, 0);
    VCFCache cache(cut + ".gz", GenomeIndex::Param{"vcf"});
    cache.seekContig("chr1");
    try {
        cache.setWindow(0, 3000);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Truncated vcf file " + cut + ".gz"), std::string::npos) << e.what();
    }
}

} // namespace
