/*
 * Exercises LinearIndex through the files it writes and the queries it answers. Records are
 * written with an index alongside, the index is saved and loaded into a new object, and its
 * answers are compared with a brute-force scan of the same records. parseIdx() reads the saved
 * bytes without using LinearIndex, which lets the tests check the layout and aim patches at single
 * fields. One test takes picard's index as the reference, while others merge per-shard indexes,
 * damage files or build a version-2 file by hand.
 */
#include "readdata/index/LinearIndex.h"

#include "base/Exception.h"

#include "index_test_util.h"

#include <sys/time.h>
#include <unistd.h>

#include <fstream>

namespace {

// The fields of an ".idx" file, for comparing files written by two programs.
struct IdxFile {
    int32_t type = 0, version = 0, flags = 0;
    std::string path, digest;
    int64_t size = 0, time = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string blocks; // the contig count and every contig block, raw
};

// Reads the header fields in file order by moving the cursor at; whatever follows the properties
// goes to blocks unread. Header length is therefore file size minus blocks.size(), which the
// corruption test relies on.
IdxFile parseIdx(const std::string& bytes)
{
    IdxFile f;
    size_t at = 4;
    auto i32 = [&] { int32_t v; std::memcpy(&v, &bytes[at], 4); at += 4; return v; };
    auto i64 = [&] { int64_t v; std::memcpy(&v, &bytes[at], 8); at += 8; return v; };
    auto text = [&] { std::string s(&bytes[at]); at += s.size() + 1; return s; };
    EXPECT_EQ(bytes.substr(0, 4), "TIDX");
    f.type = i32();
    f.version = i32();
    f.path = text();
    f.size = i64();
    f.time = i64();
    f.digest = text();
    f.flags = i32();
    for (int32_t n = i32(); n > 0; --n) {
        // The key is read in its own statement because the order in which two text() arguments
        // would run is unspecified.
        std::string k = text();
        f.properties.emplace_back(k, text());
    }
    f.blocks = bytes.substr(at);
    return f;
}

std::vector<std::pair<std::string, std::string>> dictOf(const IdxFile& f)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& kv : f.properties)
        if (kv.first.rfind("DICT:", 0) == 0)
            out.push_back(kv);
    return out;
}

std::vector<TestContig> genome()
{
    return {{"chr1", 3000000, 1000, 4000}, {"chr2", 2000000, 50, 2500}, {"chr3", 900000, 200000, 1500}};
}

// The load's message (none on standard error: the caller throws it).
std::string loadMessages(LinearIndex& idx, const std::string& path, bool& ok)
{
    // Returns failure() followed by what was printed, so one string covers both errors and
    // warnings. A load with nothing to report gives an empty string.
    testing::internal::CaptureStderr();
    ok = idx.load(path.c_str());
    const std::string printed = testing::internal::GetCapturedStderr();
    return idx.failure() + printed;
}

} // namespace

// Our linear ".idx" of a picard-sorted VCF equals picard's own in every field
// but the path, size and time (picard adds feature statistics as free
// properties). The records have lines of one width: our bin merging measures
// bins in bytes, picard's in records, and the two agree only then. For long
// records picard writes an interval tree of its own shape; both kinds load
// here and answer like a scan.
TEST(LinearIndex, MatchesPicardIndexAndLoadsBack)
{
    for (bool shortOnly : {true, false}) {
        SCOPED_TRACE(shortOnly ? "short records" : "long records");
        ScratchDir dir;
        // Seven-digit positions throughout: one line width per contig.
        std::vector<TestContig> contigs{
            {"chr1", 3000000, 1000000, 4000}, {"chr2", 2000000, 1000000, 2500}, {"chr3", 2900000, 2000000, 1500}};
        auto records = makeRecords(contigs, 17, shortOnly);
        std::string in = dir.file("in.vcf"), sorted = dir.file("sorted.vcf"), ours = dir.file("ours.vcf");
        {
            std::ofstream f(in);
            f << vcfHeaderText(contigs);
            for (auto& r : records)
                f << r.line;
        }
        auto p = runCommand({"/usr/bin/PicardCommandLine", "SortVcf", "I=" + in, "O=" + sorted, "CREATE_INDEX=true"});
        ASSERT_EQ(p.status, 0) << p.err;
        std::string text = readFile(sorted);
        // The first piece ends just after the newline before #CHROM, and the second adds the
        // #CHROM line itself. Picard's header is reused because bin offsets count from the start
        // of the file: a header of another length would shift them all.
        std::string header = text.substr(0, text.find("\n#CHROM") + 1);
        header += text.substr(header.size(), text.find('\n', header.size()) + 1 - header.size());
        auto sortedRecords = recordsOf(text);
        ASSERT_EQ(sortedRecords.size(), records.size());
        IdxFile b = parseIdx(readFile(sorted + ".idx"));
        if (shortOnly) {
            EXPECT_EQ(b.type, 1);
        }
        {
            LinearIndex idx({});
            writeIndexed(ours, contigs, sortedRecords, idx, header);
            ASSERT_TRUE(idx.save(ours.c_str()));
        }
        // The block comparison below has meaning only if both indexes describe the same bytes.
        ASSERT_EQ(readFile(ours), text);
        IdxFile a = parseIdx(readFile(ours + ".idx"));
        EXPECT_EQ(a.type, shortOnly ? b.type : 1);
        EXPECT_EQ(a.version, b.version);
        EXPECT_EQ(a.digest, b.digest);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(dictOf(a), dictOf(b));
        EXPECT_EQ(a.properties, dictOf(a));
        // Picard sizes its bins (or tree) by its own choice for long records.
        if (shortOnly) {
            // Compared as a bool so that a failure does not dump the raw binary blocks.
            EXPECT_TRUE(a.blocks == b.blocks) << "contig blocks differ";
        }
        EXPECT_EQ(a.path, ours);
        EXPECT_EQ(a.size, (int64_t)text.size());

        for (const std::string& data : {ours, sorted}) {
            SCOPED_TRACE(data);
            LinearIndex idx({});
            bool ok;
            std::string err = loadMessages(idx, data, ok);
            ASSERT_TRUE(ok) << err;
            EXPECT_EQ(idx.contigCount(), 3u);
            if (idx.type == 1) {
                EXPECT_EQ(idx.totalRecords, (int64_t)records.size());
            }
            std::mt19937 rng(3);
            for (int i = 0; i < 100; ++i) {
                const TestContig& c = contigs[rng() % 3];
                uint32_t b0 = rng() % c.length, e0 = b0 + 1 + rng() % 50000;
                EXPECT_EQ(queryLines(idx, data, c.name, b0, e0), bruteForce(sortedRecords, c.name, b0, e0))
                    << regionText(c.name, b0, e0);
            }
        }
    }
}

// The bins of the linear kind, seen through queries and the saved block.
TEST(LinearIndex, BinsFollowRecordsAndQueries)
{
    LinearIndex idx({});
    GenomeIndex::ContigIndex* ci = idx.newContigIndex("c");
    ci->setOffset(500);
    // add() takes the offset after the record, so the first record spans bytes 500 to 550 and the
    // second 550 to 600.
    ci->add(0, 100, 550);
    ci->add(20000, 20100, 600);
    ci->done();
    // Each query is one base wide. From 0 or 50 the chunk starts at the first record; from 8100
    // that record is behind and the chunk starts at 550. At 24100 both are behind, yet the query
    // still succeeds with the empty chunk 600 to 600, while 32100 lies past the bins and returns
    // false.
    struct Case {
        uint32_t begin;
        bool found;
        Chunk chunk;
    } cases[] = {{0, true, {500, 600}},      {50, true, {500, 600}},    {8100, true, {550, 600}},  {16100, true, {550, 600}},
                 {24100, true, {600, 600}}, {32100, false, {0, 0}}};
    for (const Case& c : cases) {
        std::vector<Chunk> chunks;
        EXPECT_EQ(ci->query(c.begin, c.begin + 1, chunks), c.found) << c.begin;
        if (c.found) {
            ASSERT_EQ(chunks.size(), 1u);
            EXPECT_EQ(chunks[0], c.chunk);
        }
    }
    delete ci;
}

// Type 2: intervals of up to 600 records in a tree, saved and loaded back.
TEST(LinearIndex, IntervalTreeRoundTripAndQueries)
{
    ScratchDir dir;
    std::vector<TestContig> contigs{{"chr1", 3000000, 100, 1300}, {"chr2", 500000, 10, 1200}};
    auto records = makeRecords(contigs, 8);
    // A long record keeps its interval reachable far to the right.
    records[1].end = records[1].start + 90000;
    // Replaces the last column, keeping the text up to and including the last tab, so a scan of
    // the file and the index see the same end.
    records[1].line = records[1].line.substr(0, records[1].line.rfind('\t') + 1) + "END=" + std::to_string(records[1].end) + "\n";
    std::string path = dir.file("t.vcf");
    {
        LinearIndex idx({});
        idx.type = 2;
        writeIndexed(path, contigs, records, idx);
        ASSERT_TRUE(idx.save(path.c_str()));
    }
    IdxFile f = parseIdx(readFile(path + ".idx"));
    EXPECT_EQ(f.type, 2);
    // chr1: 600 + 600 + 100 records; chr2: exactly two full intervals.
    int32_t count;
    std::memcpy(&count, &f.blocks[0], 4);
    EXPECT_EQ(count, 2);
    int32_t n1;
    // The blocks start with the 4-byte contig count, then chr1 and its zero byte, so the interval
    // count of chr1 is at 9.
    std::memcpy(&n1, &f.blocks[4 + 5], 4);
    EXPECT_EQ(n1, 3);
    int32_t n2;
    // chr1's three intervals take 20 bytes each, which puts chr2's count at 4 + 5 + 4 + 60 + 5 =
    // 78.
    std::memcpy(&n2, &f.blocks[4 + 5 + 4 + 3 * 20 + 5], 4);
    EXPECT_EQ(n2, 2);
    uint32_t firstStart;
    std::memcpy(&firstStart, &f.blocks[4 + 5 + 4], 4);
    // The file stores 1-based starts, while the records in memory are 0-based.
    EXPECT_EQ(firstStart, records[0].start + 1);
    LinearIndex idx({});
    bool ok;
    std::string err = loadMessages(idx, path, ok);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(idx.type, 2);
    std::mt19937 rng(4);
    for (int i = 0; i < 100; ++i) {
        const TestContig& c = contigs[rng() % 2];
        uint32_t b0 = rng() % (c.length / 2), e0 = b0 + 1 + rng() % 30000;
        EXPECT_EQ(queryLines(idx, path, c.name, b0, e0), bruteForce(records, c.name, b0, e0)) << regionText(c.name, b0, e0);
    }
    std::vector<Chunk> none;
    EXPECT_FALSE(idx.getContigIndex("chr1")->query(2900000, 2900001, none));
}

// Shard parts of plain text appended one after the other: an empty block map
// shifts each part to follow the previous data; a part whose first records
// were consumed is trimmed first.
TEST(LinearIndex, ShardPartsMergedWithoutBlockMap)
{
    // Type 3: linear parts of different bin widths (8,000, 80,000, 3,000), as
    // files indexed alone or optimised have; they merge at the wider width.
    for (int variant : {1, 2, 3}) {
        SCOPED_TRACE(variant);
        const int type = variant == 3 ? 1 : variant;
        // Parts take these widths in turn: 8000 and 80000 for the two parts of chr1, 3000 for chr2
        // and 8000 again for chr3.
        const uint32_t widths[] = {8000, 80000, 3000};
        ScratchDir dir;
        auto contigs = genome();
        auto records = makeRecords(contigs, 41);
        std::string out = dir.file("m.vcf");
        LinearIndex idx({});
        idx.type = type;
        std::vector<Contig> list;
        for (auto& c : contigs)
            list.push_back(Contig{c.name.c_str(), 0, c.length});
        idx.setContigs(list);
        // A contig index covers one contig, so the ranges break where contigs do: chr1 is records
        // 0 to 3999, chr2 4000 to 6499, chr3 the rest. Only chr1 is split.
        std::vector<std::pair<size_t, size_t>> ranges{{0, 1500}, {1500, 4000}, {4000, 6500}, {6500, records.size()}};
        std::vector<std::pair<std::string, std::unique_ptr<GenomeIndex::ContigIndex>>> parts;
        const int kConsumed = 700; // more than one interval of the tree kind
        for (auto [from, to] : ranges) {
            std::string p = dir.file("part" + std::to_string(parts.size()));
            if (variant == 3)
                idx.binWidth = widths[parts.size() % 3];
            std::unique_ptr<GenomeIndex::ContigIndex> ci(idx.newContigIndex(records[from].contig.c_str()));
            std::vector<int64_t> after;
            writeVia(p, [&](IOHandle* h) {
                ci->setOffset(0);
                for (size_t i = from; i < to; ++i) {
                    writeText(h, records[i].line);
                    // The offset just past the record is both the value add() expects and the cut
                    // point trimFront() takes.
                    after.push_back(h->seek(0, SEEK_CUR));
                    ci->add(records[i].start, records[i].end, after.back());
                }
                ci->done();
            });
            // The second part's first records are consumed, not copied.
            if (parts.size() == 1)
                ci->trimFront(kConsumed, after[kConsumed - 1]);
            parts.emplace_back(p, std::move(ci));
        }
        // The trim removed records 1500 to 2199 from the second part, so the expected answers must
        // lose them too. Trimming also moved startOffset past them, and the copy below leaves
        // their bytes out.
        records.erase(records.begin() + 1500, records.begin() + 1500 + kConsumed);
        // The loop above changes binWidth in variant 3. The merge targets are made at 8000, and
        // adding the 80000 part has to widen the chr1 target.
        idx.binWidth = 8000;
        writeVia(out, [&](IOHandle* h) {
            writeText(h, vcfHeaderText(contigs));
            GenomeIndex::ContigIndex* cur = nullptr;
            for (auto& [p, ci] : parts) {
                // Consecutive parts of one contig share a target index. A new name closes the
                // current target, registers it and opens the next at the present output position.
                if (!cur || cur->name != ci->name) {
                    if (cur) {
                        cur->done();
                        idx.addContigIndex(cur);
                    }
                    cur = idx.newContigIndex(ci->name.c_str());
                    cur->setOffset(h->seek(0, SEEK_CUR));
                }
                auto in = openRead(p);
                BlockMap map;
                ASSERT_EQ(h->copy(in.get(), ci->startOffset, ci->lastOffset, &map), 0);
                ASSERT_TRUE(map.empty());
                cur->add(*ci, map);
            }
            // The loop closes a target only when the name changes, so the last one is closed here.
            cur->done();
            idx.addContigIndex(cur);
        });
        ASSERT_TRUE(idx.save(out.c_str()));
        LinearIndex loaded({});
        bool ok;
        std::string err = loadMessages(loaded, out, ok);
        ASSERT_TRUE(ok) << err;
        if (type == 1) {
            EXPECT_EQ(loaded.totalRecords, (int64_t)records.size());
        }
        // A part of the other kind is refused with a message.
        LinearIndex other({});
        other.type = 3 - type;
        std::unique_ptr<GenomeIndex::ContigIndex> wrong(other.newContigIndex("chr1"));
        std::unique_ptr<GenomeIndex::ContigIndex> target(idx.newContigIndex("chr1"));
        EXPECT_THROW(target->add(*wrong, BlockMap{}), RuntimeError);
        std::mt19937 rng(9);
        for (int i = 0; i < 80; ++i) {
            const TestContig& c = contigs[rng() % 3];
            uint32_t b0 = rng() % c.length, e0 = b0 + 1 + rng() % 40000;
            EXPECT_EQ(queryLines(loaded, out, c.name, b0, e0), bruteForce(records, c.name, b0, e0))
                << regionText(c.name, b0, e0);
        }
    }
}

TEST(LinearIndex, HostileFilesMismatchAndStaleness)
{
    ScratchDir dir;
    auto contigs = genome();
    auto records = makeRecords(contigs, 2);
    std::string path = dir.file("h.vcf");
    {
        LinearIndex idx({});
        writeIndexed(path, contigs, records, idx);
        ASSERT_TRUE(idx.save(path.c_str()));
    }
    const std::string good = readFile(path + ".idx");
    auto loadBytes = [&](const std::string& bytes, bool& ok) {
        // The temporary stream is closed at the end of this statement, so load() sees all the
        // bytes.
        std::ofstream(path + ".idx", std::ios::binary | std::ios::trunc) << bytes;
        LinearIndex idx({});
        return loadMessages(idx, path, ok);
    };
    bool ok;
    const size_t headerEnd = good.size() - parseIdx(good).blocks.size();
    // Cuts at each byte through the header and 40 bytes beyond, then in steps of 61. A cut exactly
    // at headerEnd leaves a whole header, so the message must blame the contig blocks.
    for (size_t cut = 0; cut < good.size(); cut += (cut < headerEnd + 40 ? 1 : 61)) {
        std::string err = loadBytes(good.substr(0, cut), ok);
        EXPECT_FALSE(ok) << cut;
        const char* want =
            cut < headerEnd ? "Failed to load header from index file" : "Failed to load indices from index file";
        EXPECT_NE(err.find(want), std::string::npos) << cut << ": " << err;
    }
    auto patch = [&](size_t at, int32_t v) {
        std::string b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // Magic, type and version, the path with its zero byte, size, time, an empty digest's zero
    // byte and the flags come before the property count.
    const size_t propCount = 4 + 4 + 4 + path.size() + 1 + 8 + 8 + 1 + 4;
    // Contig count, chr1 with its zero byte and the bin width precede the first bin count.
    const size_t firstBinCount = headerEnd + 4 + 5 + 4;
    // 0x7fffffff claims more entries than the file can hold, and negative counts are refused too.
    // The last two cases spoil the type and the magic, which are reported as not being an index at
    // all.
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {patch(propCount, 0x7fffffff), "Failed to load header from index file"},
        {patch(propCount, -1), "Failed to load header from index file"},
        {patch(headerEnd, 0x7fffffff), "Failed to load indices from index file"},
        {patch(firstBinCount, 0x7fffffff), "Failed to load indices from index file"},
        {patch(firstBinCount, -2), "Failed to load indices from index file"},
        {patch(4, 3), "is not an index file"},
        {"TIDY" + good.substr(4), "is not an index file"},
    };
    for (const Case& c : cases) {
        std::string err = loadBytes(c.bytes, ok);
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // A contig block listed twice is a corrupt file, not a broken invariant.
    IdxFile f = parseIdx(good);
    std::string block1 = f.blocks.substr(4);
    // The explicit length 5 keeps the zero byte in the search text. The match is where chr2's
    // block begins, so the text before it is exactly chr1's block.
    size_t second = block1.find(std::string("chr2\0", 5));
    std::string twice = good.substr(0, headerEnd);
    int32_t two = 2;
    twice.append((const char*)&two, 4);
    twice += block1.substr(0, second) + block1.substr(0, second);
    EXPECT_NE(loadBytes(twice, ok).find("Failed to load indices from index file"), std::string::npos);
    EXPECT_FALSE(ok);

    // Size mismatch fails; a data file newer than the index only warns.
    std::ofstream(path + ".idx", std::ios::binary | std::ios::trunc) << good;
    {
        std::ofstream(path, std::ios::app) << "x";
        LinearIndex idx({});
        std::string err = loadMessages(idx, path, ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "Error: File size mismatch in index header " + path + ".idx\n");
    }
    std::string data = readFile(path);
    std::ofstream(path, std::ios::trunc) << data.substr(0, data.size() - 1);
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    // An hour ahead puts the data file clearly after the index, whatever the resolution of file
    // times.
    times[0].tv_sec += 3600;
    times[1] = times[0];
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    {
        LinearIndex idx({});
        std::string err = loadMessages(idx, path, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(err, "Warning: outdated index file " + path + ".idx\n");
    }
    times[0].tv_sec -= 7200;
    times[1] = times[0];
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    {
        LinearIndex idx({});
        EXPECT_EQ(loadMessages(idx, path, ok), "");
        EXPECT_TRUE(ok);
    }
    // Without the data file neither check is made.
    ASSERT_EQ(std::rename(path.c_str(), (path + ".moved").c_str()), 0);
    {
        LinearIndex idx({});
        EXPECT_EQ(loadMessages(idx, path, ok), "");
        EXPECT_TRUE(ok);
        EXPECT_EQ(idx.contigCount(), 3u);
        EXPECT_STREQ(idx.contigs()[1].name, "chr2");
    }
}

// A version-2 file with a contig dictionary loads with "DICT:" properties.
TEST(LinearIndex, Version2DictionaryIsRead)
{
    ScratchDir dir;
    std::string path = dir.file("v2.vcf");
    std::string b("TIDX", 4);
    auto i32 = [&](int32_t v) { b.append((const char*)&v, 4); };
    auto i64 = [&](int64_t v) { b.append((const char*)&v, 8); };
    i32(1);
    i32(2);
    b += std::string("x\0", 2);
    // Size and time match no real file, which does not matter here: the data file is never
    // created, so neither is checked.
    i64(4294967295ll);
    i64(4294967295ll);
    b += std::string("\0", 1);
    i32(0x8000);
    // One dictionary entry follows, a name and a 4-byte number. Version 2 has this where the later
    // version keeps its text properties.
    i32(1);
    b += std::string("chrZ\0", 5);
    i32(77);
    i32(1);
    b += std::string("chrZ\0", 5);
    // One contig block: bin width 8000, one bin, and 4 records as the fifth number. The two
    // offsets 0 and 40 bound the single bin.
    i32(8000);
    i32(1);
    i32(10);
    i32(0);
    i32(4);
    i64(0);
    i64(40);
    std::ofstream(path + ".idx", std::ios::binary) << b;
    LinearIndex idx({});
    bool ok;
    std::string err = loadMessages(idx, path, ok);
    ASSERT_TRUE(ok) << err;
    // Loading brings the file to the present form: version 3, flags cleared, and the number 77
    // turned into text.
    EXPECT_EQ(idx.version, 3);
    EXPECT_EQ(idx.flags, 0);
    ASSERT_EQ(idx.properties.size(), 1u);
    EXPECT_EQ(idx.properties[0], (std::pair<std::string, std::string>{"DICT:chrZ", "77"}));
    EXPECT_EQ(idx.totalRecords, 4);
}
