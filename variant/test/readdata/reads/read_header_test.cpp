// The merged input header: one fixture per failure message (made with
// samtools reheader and addreplacerg), the contig check against a reference,
// read-group replacement in header and records, and an output header that
// samtools accepts.
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadGroupModifier.h"
#include "readdata/bam/bam1.h"

#include "support/OpenedBams.h"
#include "support/SimulatedReads.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

namespace {

const std::string kSamtools = "/usr/bin/samtools";

// Built on the first call and shared by all tests here that need reads. The object is never
// deleted, so its destructor cannot run while a later test still uses its files. Fixtures are
// written to the same directory, so each needs a name of its own: a repeated name overwrites the
// earlier file.
const SimulatedReads& sim()
{
    static SimulatedReads* s = new SimulatedReads(2000, 5);
    return *s;
}

// --no-PG keeps samtools from adding an @PG line for this very call; the tests compare program
// chains exactly and would otherwise see an extra entry.
std::string headerOf(const std::string& bam) { return mustRun({kSamtools, "view", "--no-PG", "-H", bam}); }

// A copy of the simulation under a header text that samtools would refuse
// (an @SQ line without SN, a record type it does not know): written by our
// own BAM writer, records copied unchanged.
std::string withRawHeader(const std::string& name, const std::string& text)
{
    std::string out = sim().dir.file(name + ".bam");
    std::unique_ptr<BAMHandle> in(openBAMHandle(sim().bam, nullptr, false));
    EXPECT_EQ(in->readHeader(), 0);
    // A shallow copy: apart from text and l_text, which are redirected below, its pointers still
    // belong to the header of the input handle. The input and the local string must therefore
    // outlive the last use of h.
    variant::bam_header_t h = *in->getHeader();
    std::string copy = text;
    h.text = copy.data();
    h.l_text = (uint32_t)copy.size();
    BAMImpl w(out);
    w.open("wb");
    w.setHeader(&h);
    EXPECT_EQ(w.writeHeader(), 0);
    // Starts null, is filled by the first read and reused for the following records, so a single
    // destroy after the loop is enough.
    variant::bam1_t* b = nullptr;
    while (in->bam_read1(b) > 0)
        EXPECT_GE(w.writeRecord(b), 0);
    variant::bam1_destroy(b);
    // The file has to be complete before samtools indexes it, so the close comes first and its
    // result is checked.
    EXPECT_EQ(w.close(), 0);
    // The writer was given the address of a local struct; this detaches it before that struct goes
    // away.
    w.setHeader(nullptr);
    mustRun({kSamtools, "index", out});
    return out;
}

// A copy of the simulation with its header text edited (samtools reheader).
std::string reheadered(const std::string& name, const std::string& from, const std::string& to)
{
    // The pattern is an ECMAScript regex applied to all matches, and the replacement may use $1. A
    // pattern that matches nothing leaves the header as it was. Records are copied with their
    // numeric contig ids, so an edit may append @SQ lines after the existing ones but must not
    // reorder them.
    std::string text = std::regex_replace(headerOf(sim().bam), std::regex(from), to);
    std::string hdr = sim().dir.file(name + ".hdr"), out = sim().dir.file(name + ".bam");
    // The temporary stream is closed at the end of this statement, so the header file is complete
    // on disk when samtools opens it on the next line.
    std::ofstream(hdr) << text;
    // samtools reheader writes the new BAM to standard output; the captured string holds binary
    // data and is stored as it is.
    std::ofstream(out) << mustRun({kSamtools, "reheader", "--no-PG", hdr, sim().bam});
    mustRun({kSamtools, "index", out});
    return out;
}

// Builds the merged header; the messages printed and the exception text.
std::pair<std::string, std::string> mergeFailure(const std::vector<std::string>& paths)
{
    // The inputs are opened before the capture starts, so the captured text covers the building of
    // the merged header alone.
    OpenedBams in(paths);
    testing::internal::CaptureStderr();
    std::string what;
    // Catching here lets the function reach GetCapturedStderr on failure too. An unfinished
    // capture would break the next one, since gtest allows one stderr capture at a time. If the
    // merge succeeds, the second string stays empty.
    try {
        ReadFileHeader h(in.handles, nullptr);
    } catch (const RuntimeError& e) {
        what = e.what();
    }
    return {testing::internal::GetCapturedStderr(), what};
}

}  // namespace

TEST(ReadFileHeader, EachConflictIsReportedThenTheMergeFails)
{
    const std::string& base = sim().bam;
    // One header edit and the message it must cause. With withBase the unedited simulation goes in
    // as the first input, for conflicts that need two files to show.
    struct Case {
        std::string name, from, to;
        bool withBase;
        std::string message;   // %s is the fixture path
    };
    // The rgnoid edit puts a complete rg1 line in front and leaves the rest of the old line behind
    // a bare @RG, which gives a second group with SM and LB but no ID. The m5 row has no message
    // because the loop below handles it with two fixtures.
    const Case cases[] = {
        {"unsorted", "SO:coordinate", "SO:unsorted", false, "Error: BAM file %s is not sorted by coordinate\n"},
        {"m5", "SN:chrA\tLN:60000", "SN:chrA\tLN:60000\tM5:0f0f", false, ""},
        {"rgnoid", "@RG\tID:rg1", "@RG\tID:rg1\tSM:s1\tLB:lib1\n@RG", false, "Error: Readgroup from %s does not have ID\n"},
        {"smdiff", "SM:s1", "SM:s2", true,
         "Readgroup rg1 with different attributes is present in multiple bam files: " + base + ", %s.\n"},
        {"nohd", "@HD[^\n]*\n", "", false, "Error: The header line (@HD) is missing in BAM file %s\n"},
        {"norg", "@RG[^\n]*\n", "", false, "Error: There is no readgroup (@RG) in BAM file %s\n"},
        {"ah", "SN:chrB\tLN:40000", "SN:chrB\tLN:40000\tAH:*", true,
         "Error: Inconsistent AH tag in @SQ lines for SN:chrB in the input headers\n"},
    };
    for (const Case& c : cases) {
        std::string path = reheadered(c.name, c.from, c.to);
        std::vector<std::string> paths = c.withBase ? std::vector<std::string>{base, path} : std::vector<std::string>{path};
        if (c.name == "m5") {
            // Two inputs whose chrA lines carry different digests.
            std::string other = reheadered("m5b", c.from, "SN:chrA\tLN:60000\tM5:abab");
            // The order matters: the first file sets the digest 0f0f, and the second one, with
            // abab, is the file named in the message.
            paths = {path, other};
            auto [err, what] = mergeFailure(paths);
            EXPECT_NE(err.find("Error: BAM file " + other + " @SQ SN:chrA M5:abab does not match M5:0f0f from previous input files\n"),
                      std::string::npos) << err;
            EXPECT_EQ(what, "Error: Invalid input BAM files");
            continue;
        }
        auto [err, what] = mergeFailure(paths);
        std::string message = std::regex_replace(c.message, std::regex("%s"), path);
        // A substring search, so a fixture may cause further messages; the exception text is the
        // same for all conflicts and is compared whole.
        EXPECT_NE(err.find(message), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(what, "Error: Invalid input BAM files") << c.name;
    }

    // An @SQ line with M5 but no SN: one message.
    std::string nosn = withRawHeader("nosn", std::regex_replace(headerOf(base), std::regex("(@SQ\tSN:chrC[^\n]*\n)"),
                                                                "$1@SQ\tLN:9\tM5:0123\n"));
    {
        auto [err, what] = mergeFailure({nosn});
        EXPECT_EQ(err, "Error: BAM file " + nosn + " does not have SN at one @SQ line\n");
        EXPECT_EQ(what, "Error: Invalid input BAM files");
    }

    // A read group without SM, added by samtools addreplacerg.
    std::string nosm = sim().dir.file("nosm.bam");
    // The new group consists of an ID and nothing else, which is what makes SM missing.
    mustRun({kSamtools, "addreplacerg", "-r", "ID:rg2", "-o", nosm, sim().bam});
    mustRun({kSamtools, "index", nosm});
    auto [err, what] = mergeFailure({nosm});
    EXPECT_NE(err.find("Error: Readgroup rg2 from BAM file " + nosm + " has no SM tag\n"), std::string::npos) << err;
    EXPECT_EQ(what, "Error: Invalid input BAM files");

    // Same contig, different length.
    std::string longer = reheadered("longer", "LN:5000", "LN:5001");
    // The pattern LN:5000 hits chrC alone, since chrA has LN:60000 and chrB LN:40000. The base
    // goes first and sets the length that the copy with 5001 contradicts.
    auto [err2, what2] = mergeFailure({base, longer});
    EXPECT_NE(err2.find("Error: Incompatible contig length (chrC) among input BAM files\n"), std::string::npos) << err2;
    EXPECT_EQ(what2, "Error: Invalid input BAM files");
}

TEST(ReadFileHeader, MergesContigsReadGroupsAndLines)
{
    std::string text = std::regex_replace(headerOf(sim().bam), std::regex("(@SQ\tSN:chrC[^\n]*\n)"),
                                          "$1@SQ\tSN:chrD\tLN:100\tAS:x\n@CO\tnote\n@XY\tA:1\n@HD\n");
    std::string extra = sim().dir.file("extra.bam");
    {
        // chrD needs a target of its own: take the text through samtools
        // for the targets, then put our text back with our writer.
        std::string plain = reheadered("extra0", "(@SQ\tSN:chrC[^\n]*\n)", "$1@SQ\tSN:chrD\tLN:100\n");
        std::unique_ptr<BAMHandle> in(openBAMHandle(plain, nullptr, false));
        ASSERT_EQ(in->readHeader(), 0);
        // Combines the four binary targets of the plain file with the edited text, which adds the
        // AS attribute, a comment line, an unknown record type and a second @HD. As before, only
        // the struct is copied, so the input handle stays open until the writer is done.
        variant::bam_header_t h = *in->getHeader();
        h.text = text.data();
        h.l_text = (uint32_t)text.size();
        BAMImpl w(extra);
        w.open("wb");
        w.setHeader(&h);
        ASSERT_EQ(w.writeHeader(), 0);
        variant::bam1_t* b = nullptr;
        while (in->bam_read1(b) > 0)
            ASSERT_GE(w.writeRecord(b), 0);
        variant::bam1_destroy(b);
        ASSERT_EQ(w.close(), 0);
        w.setHeader(nullptr);
        mustRun({kSamtools, "index", extra});
    }
    OpenedBams in({sim().bam, extra});
    ReadFileHeader h(in.handles, nullptr);
    ASSERT_EQ(h.contigs.size(), 4u);
    EXPECT_STREQ(h.contigs[3].name, "chrD");
    // Indexed by merged contig, with the contig's number in that input as the value. The
    // simulation has no chrD, so merged contig 3 maps to -1.
    EXPECT_EQ(h.inputTids[0], (std::vector<int32_t>{0, 1, 2, -1}));
    EXPECT_EQ(h.getTid("chrD"), 3);
    EXPECT_EQ(h.getTid(nullptr), -1);
    // The first argument selects the input: number 3 has no name under input 0, which has three
    // contigs, but is chrD under input 1. A negative input index gives null as well.
    EXPECT_EQ(h.contigName(0, 3), nullptr);
    EXPECT_EQ(h.contigName(-1, 0), nullptr);
    EXPECT_STREQ(h.contigName(1, 3), "chrD");
    // Both inputs carry the same rg1 line, and equal attributes merge into one group instead of
    // counting as a conflict.
    ASSERT_EQ(h.readGroups.size(), 1u);
    EXPECT_STREQ(h.readGroups[0].sample, "s1");
    EXPECT_STREQ(h.readGroups[0].library, "lib1");
    EXPECT_EQ(h.rgLines.size(), 1u);
    EXPECT_EQ(h.coLines, std::vector<std::string>{"@CO\tnote"});
    EXPECT_EQ(h.otherLines, std::vector<std::string>{"@XY\tA:1"});
    // The merged list holds one copy of the program lines that both files share, while the
    // per-input list keeps both copies, hence the factor of two.
    EXPECT_EQ(h.pgLinesByInput.size(), 2 * h.pgLines.size());

    // Reference order chrA, chrB, chrC without chrD: not present.
    std::vector<Contig> ref = {{"chrA", 0, 60000}, {"chrB", 0, 40000}, {"chrC", 0, 5000}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.checkContigOrder(ref), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Contig chrD from the bam files is not present in the reference\n");
    // A failed check for a contig absent from the reference leaves the merged contig list at its
    // full size.
    EXPECT_EQ(h.contigs.size(), 4u);
}

TEST(ReadFileHeader, ContigOrderFollowsTheReference)
{
    OpenedBams in({sim().bam});
    ReadFileHeader h(in.handles, nullptr);
    std::vector<Contig> ref = {{"chrB", 0, 40000}, {"chrZ", 0, 7}, {"chrA", 0, 60000}, {"chrC", 0, 5000}};
    testing::internal::CaptureStderr();
    // The result is -1 although the contigs do get rearranged: the header now follows the
    // reference, but the records in the file are still sorted in the old order.
    EXPECT_EQ(h.checkContigOrder(ref), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Contigs in bam file " + sim().bam +
                  " are not in the same order as the reference contigs. The input bam file need be sorted in the "
                  "reference order.\n");
    ASSERT_EQ(h.contigs.size(), 3u);
    EXPECT_STREQ(h.contigs[0].name, "chrB");
    // chrZ is in the reference but in no input and takes up no number, so chrA becomes 1, not 2.
    EXPECT_EQ(h.getTid("chrA"), 1);
    // The map moves along with the contigs: merged contig 0 is now chrB, which is contig 1 in the
    // file, and merged contig 1 is chrA, contig 0 in the file.
    EXPECT_EQ(h.inputTids[0], (std::vector<int32_t>{1, 0, 2}));

    // chrA is one base longer here than in the input. The comparison covers all of stderr, so the
    // size message must come alone, even though this order also differs from the one the header
    // took over above.
    std::vector<Contig> shorter = {{"chrA", 0, 60001}, {"chrB", 0, 40000}, {"chrC", 0, 5000}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.checkContigOrder(shorter), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Contig chrA has different size in the bam files than in the reference\n");
}

TEST(ReadGroupModifier, ParsesOptionsAndEscapes)
{
    ReadGroupModifier m("rg1=ID:rg2\\tSM:a\\\\b\\qx", 0);
    EXPECT_EQ(m.oldId, "rg1");
    EXPECT_EQ(m.newId, "rg2");
    EXPECT_TRUE(m.idChanged);
    // An unknown escape keeps its backslash instead of cutting the text.
    EXPECT_EQ(m.attributes.at("SM"), "a\\b\\qx");
    struct Bad {
        const char* text;
        std::string message;
    } bad[] = {
        {nullptr, "Error: replace_rg: Empty option\n"},
        {"rg1", "Error: replace_rg: Invalid option \"rg1\"\n"},
        {"rg1=SM:x", "Error: replace_rg: Invalid option \"rg1=SM:x\", no ID for readgroup rg1\n"},
    };
    for (const Bad& b : bad) {
        try {
            ReadGroupModifier x(b.text, 0);
            ADD_FAILURE() << b.message;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }
    // Records refer to their read group by ID alone. With the ID unchanged there is nothing to
    // rewrite in them, so no transform is created and the new attributes concern the header only.
    ReadGroupModifier same("rg1=ID:rg1\\tSM:s9", 0);
    EXPECT_EQ(same.createReadTransform(), nullptr);
}

// Header and records rewritten; checked by writing both back as BAM and
// reading them with samtools.
TEST(ReadGroupModifier, RewritesHeaderAndRecordsOfItsInputOnly)
{
    // Both modifiers apply to input 0 and are chained: the second one matches the ID that the
    // first one has just produced, so rg1 becomes rg2 and then rg3. In the opposite order the
    // result would stop at rg2.
    std::vector<ReadHeaderModifier*> mods = {new ReadGroupModifier("rg1=ID:rg2\\tSM:s2", 0),
                                             new ReadGroupModifier("rg2=ID:rg3\\tSM:s3", 0)};
    OpenedBams in({sim().bam, sim().bam});
    ReadCache cache(in.handles, mods);
    const ReadFileHeader& h = *cache.getHeader();
    // Replacement drops the old attributes instead of merging them, so LB:lib1 is gone from the
    // first line. Input 1 is the same file but is not addressed by the modifiers, so it keeps its
    // original group.
    EXPECT_EQ(h.rgLines, (std::vector<std::string>{"@RG\tID:rg3\tSM:s3", "@RG\tID:rg1\tSM:s1\tLB:lib1"}));
    ASSERT_EQ(cache.rawReadFilters().size(), 2u);

    BamHeaderEdit edit(&h);
    edit.addProgram("mirovane-test", "driver --replace_rg", "");
    std::string out = sim().dir.file("replaced.bam");
    {
        BAMImpl w(out);
        w.open("wb");
        variant::bam_header_t* hdr = edit.build();
        w.setHeader(hdr);
        ASSERT_EQ(w.writeHeader(), 0);
        // The contig is selected first, then the window is loaded, then reads are fetched from it.
        // chrC is 5000 bases long, so this window spans the whole contig.
        cache.setContig("chrC");
        cache.advance(0, 5000);
        std::vector<Read*> list;
        cache.fetch(0, 5000, 0, list);
        ASSERT_GT(list.size(), 50u);
        // Starts zeroed and is refilled by toBam for each read; its data buffer is freed once
        // after the loop.
        variant::bam1_t rec{};
        for (Read* r : list) {
            ASSERT_TRUE(r->toBam(&rec));
            if (r->inputIndex == 0) {
                EXPECT_STREQ(r->readGroup->id, "rg3");
            }
            ASSERT_GE(w.writeRecord(&rec), 0);
        }
        std::free(rec.data);
        ASSERT_EQ(w.close(), 0);
        // The release frees what the header holds and the free below the struct itself. Both come
        // after the close, as the writer still points to this header until then.
        variant::bam_header_release(hdr);
        std::free(hdr);
    }
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
    std::string text = mustRun({kSamtools, "view", out});
    size_t rg3 = 0, rg1 = 0;
    for (size_t p = 0; (p = text.find("RG:Z:rg3", p)) != std::string::npos; ++p)
        ++rg3;
    for (size_t p = 0; (p = text.find("RG:Z:rg1", p)) != std::string::npos; ++p)
        ++rg1;
    // The same file was opened twice, so each read appears once per input. A read left at rg1 or
    // rg2 in input 0 would make the two counts differ.
    EXPECT_EQ(rg3, rg1);
    EXPECT_GT(rg3, 0u);
}

TEST(ReadGroupModifier, AddsAReadGroupToAnInputWithoutOne)
{
    std::string norg = reheadered("norg2", "@RG[^\n]*\n", "");
    std::string stripped = sim().dir.file("stripped.bam");
    // Removing the @RG header line does not touch the records, so their RG tags are stripped
    // separately.
    mustRun({kSamtools, "view", "-b", "--remove-tag", "RG", "-o", stripped, norg});
    mustRun({kSamtools, "index", stripped});
    OpenedBams in({stripped});
    // Nothing stands before the equals sign: there is no old group to replace, and x is added as a
    // new one.
    ReadCache cache(in.handles, {new ReadGroupModifier("=ID:x\\tSM:s1", 0)});
    ASSERT_EQ(cache.getHeader()->readGroups.size(), 1u);
    cache.setContig("chrC");
    cache.advance(0, 5000);
    std::vector<Read*> list;
    ASSERT_GT(cache.fetch(0, 5000, 0, list), 10);
    for (Read* r : list)
        EXPECT_STREQ(r->readGroup->id, "x");
}

TEST(BamHeaderEdit, OutputHeaderCarriesSqAttributesAndMergedPrograms)
{
    // The attributes go in as M5 then AS, while the output line checked below has AS before M5, so
    // that check also fixes the order in which they are written.
    std::string withAs = reheadered("withas", "SN:chrB\tLN:40000", "SN:chrB\tLN:40000\tM5:00ff\tAS:asm1");
    OpenedBams in({withAs, sim().bam});
    ReadFileHeader h(in.handles, nullptr);
    BamHeaderEdit edit(&h);
    // Has to come before build, which puts the collected program lines into the header text.
    edit.addProgram("mirovane-_TestStage", "driver --algo _TestStage", "");
    variant::bam_header_t* hdr = edit.build();
    std::string out = sim().dir.file("edited.bam");
    {
        BAMImpl w(out);
        w.open("wb");
        w.setHeader(hdr);
        // The file gets a header and no records, which is still a valid BAM that quickcheck and
        // view accept.
        ASSERT_EQ(w.writeHeader(), 0);
        ASSERT_EQ(w.close(), 0);
    }
    variant::bam_header_release(hdr);
    std::free(hdr);
    EXPECT_EQ(runCommand({kSamtools, "quickcheck", out}).status, 0);
    std::string text = headerOf(out);
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("@HD\tVN:1.5\tSO:coordinate\n", 0), 0u) << text;
    EXPECT_NE(text.find("@SQ\tSN:chrB\tLN:40000\tAS:asm1\tM5:00ff\n"), std::string::npos) << text;
    // Both inputs carry the same chain: one copy, then the stage at its end.
    std::regex pg("@PG\tID:([^\t\n]+)[^\n]*");
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pg); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    // bwa, samtools sort: one copy each, then the stage at the chain's end.
    EXPECT_EQ(ids, (std::vector<std::string>{"bwa", "samtools", "mirovane-_TestStage"})) << text;
    // The tab after samtools makes sure the whole PP value is compared, not just the beginning of
    // a longer ID.
    EXPECT_NE(text.find("\tPN:mirovane-_TestStage\tPP:samtools\t"), std::string::npos) << text;
}

TEST(BamHeaderEdit, ProgramMergeRules)
{
    // Without any input program the stage still gets its line.
    std::string nopg = reheadered("nopg", "@PG[^\n]*\n", "");
    OpenedBams in({nopg});
    ReadFileHeader h(in.handles, nullptr);
    BamHeaderEdit edit(&h);
    edit.addProgram("mirovane-x", "cl", "");
    ASSERT_EQ(edit.pgLines.size(), 1u);
    // No PP, as there is no earlier program to point to. The empty third argument still yields a
    // VN field, with nothing after the colon.
    EXPECT_EQ(edit.pgLines[0], "@PG\tID:mirovane-x\tCL:cl\tPN:mirovane-x\tVN:");

    // Two different programs with one ID, a cycle, an invalid PP.
    struct Case {
        std::string pg;
        std::string message;
    } cases[] = {
        {"@PG\tID:a\tPN:p\n@PG\tID:b\tPN:q\tPP:a\n@PG\tID:a\tPN:r\n", "has duplicated \"@PG\" lines for 'ID' a"},
        {"@PG\tID:a\tPN:p\tPP:a\n", "has \"@PG\" lines that contain 'PP' attributes that create a cycle"},
        {"@PG\tID:a\tPN:p\tPP:zz\n", "has \"@PG\" line that has invalid 'PP' zz"},
        {"@PG\tPN:p\n", "has \"@PG\" line that doesn't contain 'ID'"},
    };
    int k = 0;
    for (const Case& c : cases) {
        // The fixture is made in two steps: this one removes all existing program lines, then the
        // lines of the case are appended to the remaining header, so that they are the only ones
        // in the file.
        std::string path = reheadered("pg" + std::to_string(k++), "@PG[^\n]*\n", "");
        std::string text = headerOf(path) + c.pg;
        std::string hdrPath = path + ".hdr2", out = path + ".2.bam";
        std::ofstream(hdrPath) << text;
        std::ofstream(out) << mustRun({kSamtools, "reheader", "--no-PG", hdrPath, path});
        mustRun({kSamtools, "index", out});
        OpenedBams o({out});
        // Built outside the try block because the merged header accepts these program lines; they
        // are rejected when addProgram links them into chains.
        ReadFileHeader hh(o.handles, nullptr);
        BamHeaderEdit e(&hh);
        try {
            e.addProgram("s", "cl", "");
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& err) {
            EXPECT_NE(std::string(err.what()).find("BAM file " + out + " " + c.message), std::string::npos) << err.what();
        }
        // A failed call must not leave a partly merged list behind.
        EXPECT_TRUE(e.pgLines.empty());
    }

    // Same ID for two programs across inputs: the one ordering first keeps it.
    std::string p1 = reheadered("pa", "(@PG[^\n]*\n)+", "@PG\tID:a\tPN:alpha\n");
    std::string p2 = reheadered("pb", "(@PG[^\n]*\n)+", "@PG\tID:a\tPN:beta\n@PG\tID:c\tPN:gamma\tPP:a\n");
    OpenedBams two({p1, p2});
    ReadFileHeader ht(two.handles, nullptr);
    BamHeaderEdit e(&ht);
    e.addProgram("a", "cl", "");
    // The ID a stays with alpha, so beta is renamed after its PN to beta_1, and the PP of c
    // follows the rename. That leaves two chains, ending in a and in c. The added program gets one
    // line per chain end, and because a is taken these become a_1 and a_2.
    EXPECT_EQ(e.pgLines, (std::vector<std::string>{
                             "@PG\tID:a\tPN:alpha",
                             "@PG\tID:beta_1\tPN:beta",
                             "@PG\tID:c\tPN:gamma\tPP:beta_1",
                             "@PG\tID:a_1\tCL:cl\tPN:a\tPP:a\tVN:",
                             "@PG\tID:a_2\tCL:cl\tPN:a\tPP:c\tVN:",
                         }));
}
