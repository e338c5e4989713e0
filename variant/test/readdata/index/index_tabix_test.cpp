/*
 * Tests the choice of index kind, the chunk and offset helpers, and Tabix itself in both its TBI
 * and CSI forms. Answers are judged by a brute-force scan, by the tabix and bcftools programs, and
 * by values worked out by hand. The usual path writes records through a BGZF file while an index
 * takes each record's virtual offset, saves the index beside the data and loads it into a new
 * Tabix for querying. For damaged files the index bytes are unpacked, edited and packed again, so
 * the damage reaches the parser and not the decompressor.
 */
#include "readdata/io/BGZFHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/TabixIndex.h"

#include "base/Exception.h"
#include "index_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <tuple>

namespace {

const char* kTabix = "/usr/bin/tabix";
const char* kBcftools = "/usr/bin/bcftools";

std::string bgzfBytes(const std::string& path)
{
    std::unique_ptr<IOHandle> in(new BGZFHandle(IOHandle::create(path.c_str(), "r"), -1));
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = in->read(buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    return out;
}

void writeBgzf(const std::string& path, const std::string& bytes)
{
    std::unique_ptr<IOHandle> out(new BGZFHandle(IOHandle::create(path.c_str(), "w"), -1));
    ASSERT_EQ(out->write(bytes.data(), bytes.size()), (ssize_t)bytes.size());
    ASSERT_EQ(out->close(), 0);
}

// chrEmpty is declared in the header but has no records, so a loaded index lists three contigs,
// not four.
std::vector<TestContig> smallGenome()
{
    return {{"chr1", 3000000, 1000, 4000}, {"chr2", 2000000, 50, 2500}, {"chrEmpty", 1000, 0, 0},
            {"chr3", 900000, 200000, 1500}};
}

// 100 random regions, some spanning contig ends, some on empty or unknown contigs.
std::vector<std::tuple<std::string, uint32_t, uint32_t>> randomRegions(const std::vector<TestContig>& contigs,
                                                                       unsigned seed, int n = 100)
{
    std::mt19937 rng(seed);
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> out;
    for (int i = 0; i < n; ++i) {
        const TestContig& c = contigs[rng() % contigs.size()];
        // One region in four may span up to 300000 bases, the others up to 3000. On chr3 a start
        // can reach 200000 + 450000 = 650000, so a long region can run past the contig's end at
        // 900000.
        uint32_t span = rng() % 4 == 0 ? 1 + rng() % 300000 : 1 + rng() % 3000;
        uint32_t b = c.first + rng() % (c.length / 2 + 1);
        if (rng() % 10 == 0)
            b = rng() % 1000;
        out.emplace_back(c.name, b, b + span);
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l;
    return s;
}

} // namespace

TEST(GenomeIndex, CreatePicksKindFromIndexFilesAndName)
{
    ScratchDir dir;
    mkdir(dir.file("dir.gz").c_str(), 0755);
    // An index file already beside the data decides first, even against the name: a.vcf.gz with an
    // .idx gives the linear kind. Otherwise only a name ending in lower-case .gz gives Tabix, so
    // d.GZ and a file inside dir.gz do not.
    struct Case {
        std::string data, leftover;
        bool tabix;
    } cases[] = {
        {"a.vcf.gz", "a.vcf.gz.idx", false}, {"b.vcf", "b.vcf.tbi", true}, {"c.vcf", "c.vcf.csi", true},
        {"d.GZ", "", false},                 {"dir.gz/x", "", false},      {"e.vcf.gz", "", true},
        {"f.vcf", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        if (!c.leftover.empty())
            std::ofstream(dir.file(c.leftover)) << "x";
        // The leftover holds just an x, so create() must choose by the file's presence and load
        // nothing from it.
        std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(dir.file(c.data).c_str(), {}));
        EXPECT_EQ(dynamic_cast<Tabix*>(idx.get()) != nullptr, c.tabix);
        EXPECT_EQ(dynamic_cast<LinearIndex*>(idx.get()) != nullptr, !c.tabix);
        EXPECT_EQ(idx->contigCount(), 0u);
    }
    GenomeIndex::removeIndexFiles(dir.file("a.vcf.gz").c_str());
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(dir.file("a.vcf.gz").c_str(), {}));
    EXPECT_TRUE(dynamic_cast<Tabix*>(idx.get()));
}

TEST(GenomeIndex, SortAndMergeChunksAndOffsetTranslation)
{
    // Chunks come out sorted, with empty ones dropped and overlapping or touching ones joined.
    // With shift 16, two chunks also join when the gap lies in one block: 0x10005 and 0x10010 both
    // give 1 after the shift, whereas 0x10005 and 0x20000 give 1 and 2 and stay apart.
    struct Case {
        std::vector<Chunk> in;
        int shift;
        std::vector<Chunk> out;
    } cases[] = {
        {{{20, 30}, {10, 20}}, 0, {{10, 30}}},
        {{{5, 5}}, 0, {}},
        {{{0x10010, 0x20000}, {0x10000, 0x10005}}, 16, {{0x10000, 0x20000}}},
        {{{0x10000, 0x10005}, {0x20000, 0x20010}}, 16, {{0x10000, 0x10005}, {0x20000, 0x20010}}},
        {{{1, 9}, {2, 3}, {9, 9}, {12, 15}}, 0, {{1, 9}, {12, 15}}},
    };
    for (Case& c : cases) {
        sortAndMergeChunks(c.in, c.shift);
        EXPECT_EQ(c.in, c.out);
    }
    BlockMap empty;
    EXPECT_EQ(OffsetTranslator(empty, 1000, 0)(250), 1250);
    BlockMap map{{0, 0x500000}, {0x30000, 0x900000}};
    // The last entry at or below an offset applies: 0x20010 uses the first and gains 0x500000,
    // while 0x30005 uses the second and becomes 0x900000 + 5.
    OffsetTranslator t(map, 0, 0);
    EXPECT_EQ(t(0x20010), 0x520010);
    EXPECT_EQ(t(0x30005), 0x900005);
}

TEST(GenomeIndex, ContigListAndRegistration)
{
    LinearIndex idx({});
    idx.setContigs({{"chr1", 0, 100}, {"chr2", 0, 200}});
    idx.addContigIndex(idx.newContigIndex("chr2"));
    // chrX is not in the list, so registering it appends a contig with end 0, and its 3 records
    // enter totalRecords.
    GenomeIndex::ContigIndex* extra = idx.newContigIndex("chrX");
    extra->recordCount = 3;
    idx.addContigIndex(extra);
    ASSERT_EQ(idx.contigCount(), 3u);
    EXPECT_STREQ(idx.contigs()[1].name, "chr2");
    EXPECT_EQ(idx.contigs()[1].end, 200u);
    EXPECT_STREQ(idx.contigs()[2].name, "chrX");
    EXPECT_EQ(idx.contigs()[2].end, 0u);
    EXPECT_EQ(idx.totalRecords, 3);
    // A new list reorders the contigs, but a registered index stays attached to its name; chr1,
    // which had none, still yields null.
    idx.setContigs({{"chrX", 0, 5}, {"chr1", 0, 100}});
    EXPECT_EQ(idx.getContigIndex("chrX"), extra);
    EXPECT_EQ(idx.getContigIndex("chr1"), nullptr);
    EXPECT_EQ(idx.contigs()[0].name, idx.contigs()[0].name);
    EXPECT_STREQ(idx.contigs()[0].name, "chrX");
}

TEST(TabixIndex, BinsRangeAndContigLengths)
{
    Tabix idx({});
    ASSERT_FALSE(idx.isCsi()); // VCF_INDEX_TYPE is not set in tests
    std::unique_ptr<Tabix::Index> ci(static_cast<Tabix::Index*>(idx.newContigIndex("c")));
    // The 16384-base leaf bins start at 1 + 8 + 64 + 512 + 4096 = 4681. One base more crosses into
    // the next leaf, so the bin one level up, 585, takes it; the whole 2^29 range fits only bin 0.
    EXPECT_EQ(ci->reg2bin(0, 16384), 4681u);
    EXPECT_EQ(ci->reg2bin(0, 16385), 585u);
    EXPECT_EQ(ci->reg2bin(0, 1u << 29), 0u);
    // Five levels below the root give 37449 bins, numbered 0 to 37448, and the pseudo-bin is
    // 37450, which leaves 37449 unused.
    EXPECT_EQ(ci->pseudoBin(), 37450u);
    // A TBI reaches 2^29 = 536870912, so an end of 600000000 is refused.
    EXPECT_THROW(ci->add(100, 600000000, 10), RuntimeError);
    ci->setOffset(0);
    ci->add(10, 20, 100);
    ci->add(30, 40, 200);
    EXPECT_EQ(ci->bins[4681].chunks.size(), 1u);
    // This record crosses 16384 and goes to bin 585 with bytes 200 to 300. That gap is why the
    // next one, at 300 to 400, opens a second chunk in bin 4681, while the first two records,
    // being adjacent, share 0 to 200.
    ci->add(40, 20000, 300);
    ci->add(50, 60, 400);
    EXPECT_EQ(ci->bins[4681].chunks, (std::vector<Chunk>{{0, 200}, {300, 400}}));
    // Trimming inside the second chunk of a bin drops the first and clips the second.
    ci->trimFront(3, 350);
    EXPECT_EQ(ci->bins[4681].chunks, (std::vector<Chunk>{{350, 400}}));
    EXPECT_EQ(ci->recordCount, 1);

    Tabix big({});
    big.setContigs({{"ok", 0, 0xffffffffu}, {"long", 0, 600000000}});
    EXPECT_TRUE(big.isCsi());
    // Depth 5 covers 2^(14 + 15) = 2^29 bases and depth 6 covers 2^32, enough for 600000000.
    EXPECT_EQ(big.header.depth, 6);
    Tabix exact({});
    // Ends are exclusive, so a contig of exactly 2^29 bases still fits a TBI.
    exact.setContigs({{"edge", 0, 1u << 29}});
    EXPECT_FALSE(exact.isCsi());
    Tabix huge({});
    try {
        huge.setContigs({{"giant", 0, 0x90000000u}});
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Contig giant too long\n");
    }
}

// Our .tbi, written record by record, answers tabix queries exactly like the
// index tabix builds itself; both agree with a scan.
TEST(TabixIndex, OurTbiMatchesTabixOverRandomRegions)
{
    ScratchDir dir;
    auto contigs = smallGenome();
    auto records = makeRecords(contigs, 7);
    std::string ours = dir.file("ours.vcf.gz"), peer = dir.file("peer.vcf.gz");
    {
        std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(ours.c_str(), {}));
        writeIndexed(ours, contigs, records, *idx);
        ASSERT_TRUE(idx->save(ours.c_str()));
    }
    ASSERT_EQ(access((ours + ".tbi").c_str(), R_OK), 0);
    // Copying the data gives both indexes the same bytes and so the same virtual offsets; tabix
    // then writes its own index beside the copy.
    ASSERT_EQ(runCommand({"/bin/cp", ours, peer}).status, 0);
    auto r = runCommand({kTabix, "-p", "vcf", peer});
    ASSERT_EQ(r.status, 0) << r.err;
    Tabix loaded({});
    ASSERT_TRUE(loaded.load(ours.c_str()));
    EXPECT_EQ(loaded.contigCount(), 3u);
    for (auto& [contig, b, e] : randomRegions(contigs, 11)) {
        std::string region = regionText(contig, b, e);
        SCOPED_TRACE(region);
        auto a = runCommand({kTabix, ours, region});
        auto p = runCommand({kTabix, peer, region});
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, p.out);
        EXPECT_EQ(a.out, joined(bruteForce(records, contig, b, e)));
        EXPECT_EQ(joined(queryLines(loaded, ours, contig, b, e)), a.out);
    }
}

// A contig longer than 512 Mb switches the index to CSI, which bcftools reads.
TEST(TabixIndex, LongContigSwitchesToCsiReadByBcftools)
{
    ScratchDir dir;
    // chrL's records start at 599000000, past the 2^29 limit of a TBI, so the switch has to happen
    // before the first of them is added.
    std::vector<TestContig> contigs{{"chrS", 100000, 100, 300}, {"chrL", 700000000, 599000000, 3000}};
    auto records = makeRecords(contigs, 3);
    std::string path = dir.file("long.vcf.gz");
    {
        std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(path.c_str(), {}));
        writeIndexed(path, contigs, records, *idx);
        ASSERT_TRUE(dynamic_cast<Tabix&>(*idx).isCsi());
        ASSERT_TRUE(idx->save(path.c_str()));
    }
    ASSERT_EQ(access((path + ".csi").c_str(), R_OK), 0);
    ASSERT_NE(access((path + ".tbi").c_str(), F_OK), 0);
    Tabix loaded({});
    ASSERT_TRUE(loaded.load(path.c_str()));
    for (auto& [contig, b, e] : randomRegions(contigs, 5, 40)) {
        std::string region = regionText(contig, b, e);
        SCOPED_TRACE(region);
        auto v = runCommand({kBcftools, "view", "-H", "-r", region, path});
        ASSERT_EQ(v.status, 0) << v.err;
        std::string want = joined(bruteForce(records, contig, b, e));
        EXPECT_EQ(v.out, want);
        EXPECT_EQ(joined(queryLines(loaded, path, contig, b, e)), want);
    }
}

// Indexes made by tabix (TBI and CSI) load here and answer like a scan.
TEST(TabixIndex, PeerIndexesLoadAndAnswerLikeScan)
{
    ScratchDir dir;
    auto contigs = smallGenome();
    auto records = makeRecords(contigs, 21);
    for (bool csi : {false, true}) {
        SCOPED_TRACE(csi ? "csi" : "tbi");
        // Separate data names keep the .tbi of the first round from lying beside the .csi of the
        // second.
        std::string path = dir.file(csi ? "p.csi.vcf.gz" : "p.tbi.vcf.gz");
        std::string text = vcfHeaderText(contigs);
        for (auto& r : records)
            text += r.line;
        writeVia(path, [&](IOHandle* out) { writeText(out, text); });
        std::vector<std::string> argv{kTabix, "-p", "vcf"};
        if (csi)
            argv.push_back("-C");
        argv.push_back(path);
        auto r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        for (bool lazy : {false, true}) {
            GenomeIndex::Param param;
            param.lazyLoad = lazy;
            std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(path.c_str(), param));
            ASSERT_TRUE(idx->load(path.c_str()));
            EXPECT_EQ(dynamic_cast<Tabix&>(*idx).isCsi(), csi);
            for (auto& [contig, b, e] : randomRegions(contigs, 99, 60))
                EXPECT_EQ(queryLines(*idx, path, contig, b, e), bruteForce(records, contig, b, e))
                    << regionText(contig, b, e);
        }
    }
}

// Shard parts written with their own contig indexes and appended block by
// block answer like the whole file, for tabix and for our reader; a part
// whose first records were consumed is trimmed first.
TEST(TabixIndex, ShardPartsMergedThroughBlockMap)
{
    ScratchDir dir;
    auto contigs = smallGenome();
    auto records = makeRecords(contigs, 33);
    std::string out = dir.file("merged.vcf.gz");
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), {}));
    std::vector<Contig> list;
    for (auto& c : contigs)
        list.push_back(Contig{c.name.c_str(), 0, c.length});
    idx->setContigs(list);
    // Parts: chr1 first half | chr1 second half | chr2 | chr3, each with its index.
    struct Part {
        std::string path;
        std::unique_ptr<GenomeIndex::ContigIndex> ci;
    };
    std::vector<Part> parts;
    size_t half = 2000;
    const int kConsumed = 5;
    std::vector<std::pair<size_t, size_t>> ranges{{0, half}, {half, 4000}, {4000, 6500}, {6500, records.size()}};
    for (auto [from, to] : ranges) {
        Part p{dir.file("part" + std::to_string(parts.size()) + ".gz"), nullptr};
        p.ci.reset(idx->newContigIndex(records[from].contig.c_str()));
        std::vector<int64_t> after;
        writeVia(p.path, [&](IOHandle* h) {
            p.ci->setOffset(h->seek(0, SEEK_CUR));
            for (size_t i = from; i < to; ++i) {
                writeText(h, records[i].line);
                after.push_back(h->seek(0, SEEK_CUR));
                p.ci->add(records[i].start, records[i].end, after.back());
            }
            p.ci->done();
        });
        // The second part's first records are consumed (joined elsewhere), not copied.
        if (parts.size() == 1)
            p.ci->trimFront(kConsumed, after[kConsumed - 1]);
        parts.push_back(std::move(p));
    }
    // Mirrors the trim: records 2000 to 2004 are not in the merged file. They still sit in the
    // second part's file, but startOffset now lies past them, and that is where copy() starts.
    records.erase(records.begin() + (ptrdiff_t)half, records.begin() + (ptrdiff_t)(half + kConsumed));
    writeVia(out, [&](IOHandle* h) {
        writeText(h, vcfHeaderText(contigs));
        GenomeIndex::ContigIndex* cur = nullptr;
        for (Part& p : parts) {
            if (!cur || cur->name != p.ci->name) {
                if (cur) {
                    cur->done();
                    idx->addContigIndex(cur);
                }
                cur = idx->newContigIndex(p.ci->name.c_str());
                cur->setOffset(h->seek(0, SEEK_CUR));
            }
            auto in = openRead(p.path);
            BlockMap map;
            // copy() notes in map where the blocks landed, and add() uses it to turn the part's
            // virtual offsets into those of the merged file, so the copy has to come first.
            ASSERT_EQ(h->copy(in.get(), p.ci->startOffset, p.ci->lastOffset, &map), 0);
            cur->add(*p.ci, map);
        }
        cur->done();
        idx->addContigIndex(cur);
    });
    ASSERT_TRUE(idx->save(out.c_str()));
    // Record counts travel with the parts: 8000 less the 5 consumed gives 7995.
    EXPECT_EQ(idx->totalRecords, (int64_t)records.size());
    auto check = runCommand({kBcftools, "view", "-H", out});
    ASSERT_EQ(check.status, 0) << check.err;
    std::string all;
    for (auto& r : records)
        all += r.line;
    EXPECT_EQ(check.out, all);
    Tabix loaded({});
    ASSERT_TRUE(loaded.load(out.c_str()));
    for (auto& [contig, b, e] : randomRegions(contigs, 77, 60)) {
        std::string want = joined(bruteForce(records, contig, b, e));
        auto t = runCommand({kTabix, out, regionText(contig, b, e)});
        EXPECT_EQ(t.out, want) << regionText(contig, b, e);
        EXPECT_EQ(joined(queryLines(loaded, out, contig, b, e)), want);
    }
    // A part index of another kind is refused.
    LinearIndex other({});
    std::unique_ptr<GenomeIndex::ContigIndex> wrong(other.newContigIndex("chr1"));
    std::unique_ptr<GenomeIndex::ContigIndex> target(idx->newContigIndex("chr1"));
    EXPECT_THROW(target->add(*wrong, BlockMap{}), RuntimeError);
}

TEST(TabixIndex, LinearOffsetsRoundTripCompressed)
{
    ScratchDir dir;
    std::string path = dir.file("l.vcf.gz");
    // TBI bytes with one contig whose linear list is A A A B C.
    std::string raw("TBI\1", 4);
    auto i32 = [&](int32_t v) { raw.append((const char*)&v, 4); };
    auto i64 = [&](int64_t v) { raw.append((const char*)&v, 8); };
    for (int32_t v : {1, 2, 1, 2, 2, 35, 0, 3})
        i32(v);
    raw.append("c1\0", 3);
    i32(1);        // n_bin
    i32(4681);     // bin
    i32(1);        // n_chunk
    i64(100);
    i64(900);
    i32(5);        // n_intv
    for (int64_t v : {100, 100, 100, 300, 500})
        i64(v);
    // no trailer: noCoor stays 0
    writeBgzf(path + ".tbi", raw);
    Tabix idx({});
    ASSERT_TRUE(idx.load(path.c_str()));
    auto* ci = static_cast<Tabix::Index*>(idx.getContigIndex("c1"));
    ASSERT_TRUE(ci);
    // Leading repeats are folded: of windows 0 to 4, the first three hold 100, so storage starts
    // at window 2 and a later window w is linear[w - firstWin].
    EXPECT_EQ(ci->firstWin, 2);
    EXPECT_EQ(ci->linear, (std::vector<int64_t>{100, 300, 500}));
    EXPECT_EQ(idx.noCoor, 0u);
    EXPECT_EQ(idx.totalRecords, 1);
    // A query whose window lies before firstWin starts at the first entry.
    std::vector<Chunk> chunks;
    EXPECT_TRUE(ci->query(0, 10, chunks));
    EXPECT_EQ(chunks, (std::vector<Chunk>{{100, 900}}));
    idx.releaseContigIndex(ci);
    std::string copy = dir.file("m.vcf.gz");
    idx.mergeDistance = 0;
    ASSERT_TRUE(idx.save(copy.c_str()));
    std::string saved = bgzfBytes(copy + ".tbi");
    // Saving has to unfold the list to all five windows again. The only difference from the input
    // is the 8-byte noCoor count, written even when it is 0.
    EXPECT_EQ(saved, raw + std::string(8, '\0'));
}

// Corrupt and hostile index files give one clear message, never a crash or
// a huge allocation.
TEST(TabixIndex, HostileFilesFailWithMessages)
{
    ScratchDir dir;
    auto contigs = smallGenome();
    auto records = makeRecords(contigs, 5);
    std::string path = dir.file("h.vcf.gz");
    {
        std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(path.c_str(), {}));
        writeIndexed(path, contigs, records, *idx);
        ASSERT_TRUE(idx->save(path.c_str()));
    }
    const std::string good = bgzfBytes(path + ".tbi");
    ASSERT_GT(good.size(), 100u);
    auto loadWith = [&](const std::string& bytes, const std::string& suffix = ".tbi") {
        writeBgzf(path + suffix, bytes);
        Tabix idx({});
        bool ok = idx.load(path.c_str());
        return std::make_pair(ok, idx.failure());
    };
    // Every truncation inside the header and contig blocks fails; the trailer is optional.
    for (size_t cut = 0; cut < good.size() - 8; cut += (cut < 64 ? 1 : 97)) {
        auto [ok, err] = loadWith(good.substr(0, cut));
        EXPECT_FALSE(ok) << cut;
        EXPECT_NE(err.find("tabix file " + path + ".tbi"), std::string::npos) << err;
    }
    EXPECT_TRUE(loadWith(good.substr(0, good.size() - 8)).first);
    auto patch = [&](size_t at, int32_t v) {
        std::string b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // The names start at 36; chr1, chr2 and chr3 take 5 bytes each with their zero bytes, so the
    // first contig block starts at 51. It opens with the bin count, then the first bin's number,
    // then its chunk count at 51 + 8 = 59.
    const size_t nRef = 4, lNm = 32, firstBlock = 36 + 5 + 5 + 5;
    // Counts are tried too large, negative and at odds with the names: three are listed, so a
    // contig count of 2 or 0 is refused as well.
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {patch(lNm, 0x7fffffff), "Failed to load header from tabix file"},
        {patch(lNm, -1), "Failed to load header from tabix file"},
        {patch(nRef, 0x7fffffff), "Failed to load indices from tabix file"},
        {patch(nRef, 2), "Failed to load indices from tabix file"},
        {patch(firstBlock, 0x7fffffff), "Failed to load indices from tabix file"},
        {patch(firstBlock + 8, 0x7fffffff), "Failed to load indices from tabix file"},
        {patch(firstBlock + 8, -5), "Failed to load indices from tabix file"},
        {"XXXX" + good.substr(4), "Failed to load header from tabix file"},
        {patch(nRef, 0), "Failed to load indices from tabix file"},
    };
    for (const Case& c : cases) {
        auto [ok, err] = loadWith(c.bytes);
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // A name listed twice is a corrupt file, not a broken invariant.
    std::string twice = good;
    std::memcpy(&twice[36 + 5], "chr1", 4);
    EXPECT_FALSE(loadWith(twice).first);
    // A CSI stream under the ".tbi" name.
    std::string csi("CSI\1", 4);
    // 28 is the byte length of the seven numbers after it, and the last 0 is the contig count.
    // With no names listed, having no contigs is consistent, and the file loads under its proper
    // suffix.
    for (int32_t v : {14, 5, 28, 2, 1, 2, 2, 35, 0, 0, 0})
        csi.append((const char*)&v, 4);
    auto [ok, err] = loadWith(csi);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Error: File " + path + ".tbi is not a tabix file\n");
    unlink((path + ".tbi").c_str());
    auto [ok2, err2] = loadWith(csi, ".csi");
    EXPECT_TRUE(ok2) << err2;
    unlink((path + ".csi").c_str());
    // Neither index there: one message naming both names.
    Tabix none({});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(none.load(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(none.failure(), "Error: Failed to open tabix file " + path + ".tbi or " + path +
                                  ".csi: No such file or directory\n");
}

// A small CSI whose geometry and bin numbers claim a huge coordinate range
// loads and merges without tables sized from bin numbers; a TBI output
// refuses what lies beyond its range; a bin outside the geometry is corrupt.
TEST(TabixIndex, CsiBinNumbersClaimNoMemory)
{
    ScratchDir dir;
    std::string path = dir.file("c.vcf.gz");
    auto csiWith = [](uint32_t farBin) {
        std::string b("CSI\1", 4);
        // Writes as many bytes as the argument's type has, so the casts below fix the file layout.
        auto put = [&](auto v) { b.append((const char*)&v, sizeof v); };
        // Shift 0 and depth 10 give 2^30 leaf bins of one base each. 28 + 5 is the length of the
        // next seven numbers and the name block.
        for (int32_t v : {0, 10, 28 + 5, 2, 1, 2, 2, (int)'#', 0, 5})
            put(v);
        b.append("chr1\0", 5);
        put((int32_t)1);
        put((int32_t)2);
        for (auto [bin, loffset, begin] : {std::tuple<uint32_t, int64_t, int64_t>{0, 50, 10}, {farBin, 1000, 100}}) {
            put(bin);
            put(loffset);
            put((int32_t)1);
            // A virtual offset keeps the block's file address above the low 16 bits, so this
            // points at the start of a block.
            put(begin << 16);
            put((begin + 100) << 16);
        }
        return b;
    };
    // Leaf bins follow the 1 + 8 + ... + 8^9 = (8^10 - 1) / 7 bins above them, and 8^10 is 2^30.
    // Leaf number 2^29 therefore stands for base 536870912 alone, though the file has just two
    // bins.
    const uint32_t leafFirst = (uint32_t)(((1ull << 30) - 1) / 7);
    writeBgzf(path + ".csi", csiWith(leafFirst + (1u << 29)));
    Tabix loaded({});
    ASSERT_TRUE(loaded.load(path.c_str())) << loaded.failure();
    GenomeIndex::ContigIndex* part = loaded.getContigIndex("chr1");
    ASSERT_NE(part, nullptr);

    // newInstance() gives an index of the same geometry, which add() needs to take the part.
    std::unique_ptr<GenomeIndex> same(loaded.newInstance());
    std::unique_ptr<GenomeIndex::ContigIndex> ci(same->newContigIndex("chr1"));
    ci->add(*part, BlockMap{});
    // Sizing the list by the far bin would take over 2^29 one-base windows; 2^20 entries is the
    // most allowed here.
    EXPECT_LE(static_cast<Tabix::Index&>(*ci).linear.size(), 1u << 20);
    std::vector<Chunk> chunks;
    EXPECT_TRUE(ci->query(1u << 29, (1u << 29) + 1, chunks));
    EXPECT_FALSE(chunks.empty());

    Tabix tbi({});
    std::unique_ptr<GenomeIndex::ContigIndex> narrow(tbi.newContigIndex("chr1"));
    // The far base, 2^29, is the first one a TBI cannot hold.
    EXPECT_THROW(narrow->add(*part, BlockMap{}), RuntimeError);
    loaded.releaseContigIndex(part);

    // Above the pseudo-bin: no bin of this geometry, and not its pseudo-bin
    // either; the pseudo-bin itself only carries counts and is passed over.
    const uint32_t pseudo = (uint32_t)(((1ull << 33) - 1) / 7) + 1;
    for (uint32_t bin : {leafFirst + (1u << 30), pseudo + 1, pseudo}) {
        writeBgzf(path + ".csi", csiWith(bin));
        Tabix bad({});
        const bool ok = bad.load(path.c_str());
        if (bin == pseudo) {
            EXPECT_TRUE(ok) << bad.failure();
            continue;
        }
        EXPECT_FALSE(ok) << bin;
        EXPECT_EQ(bad.failure(), "Error: Failed to load indices from tabix file " + path + ".csi: " +
                                     (bin > pseudo ? "a bin above the pseudo-bin" : "a bin outside the index's geometry") +
                                     "\n")
            << bin;
    }
}
