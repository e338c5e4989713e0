// Read-name lists: list files as names (comments, blanks, long lines), the
// in-memory and LMDB sets, the filter's option groups with their verdicts
// and messages, and runs of the real driver against samtools view -N.
#include "readdata/filters/ReadNameFilter.h"
#include "readdata/filters/StringSet.h"
#include "readdata/filters/read_filter_test_util.h"
#include "readdata/filters/read_transform_test_util.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <set>

using namespace transformtest;

namespace {

// The temporary stream is flushed and closed at the end of its statement, so the file is complete
// when the path is returned. Text is written by its length, so NUL bytes inside it reach the file
// too.
std::string write(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
}

// Marked means the read was let through with the duplicate bit 0x400 set on it.
enum Verdict { Kept, Dropped, Marked };

// Every call builds a new read, so a mark set by one filter cannot carry over into the next
// verdict. The read is backed by a BAM record, and marking it must change that same read in place,
// in its own flag as well as in the record's.
Verdict verdictOf(ReadFilter& f, const std::string& name)
{
    ReadSpec s;
    s.name = name;
    auto r = makeRead(s);
    Read* out = f.apply(r.get());
    EXPECT_TRUE(out == nullptr || out == r.get());
    if (!out)
        return Dropped;
    EXPECT_EQ(r->flag & 0x400, r->bam.core.flag & 0x400);   // the record agrees
    return (r->flag & 0x400) ? Marked : Kept;
}

}  // namespace

TEST(StringSet, ListFileLinesBecomeNames)
{
    ScratchDir dir;
    const std::string longLine(70000, 'n');
    // Outer blanks are trimmed, inner ones stay. Only a # in the first column starts a comment, so
    // the indented one becomes a name, and the blank line becomes the empty name. Lines are taken
    // in pieces of at most 65535 characters, so the 70000 long one yields two names, of 65535 and
    // 4465. With name1, name two and last that makes seven.
    const std::string list = write(dir, "names.txt",
                                   "#comment\n  name1  \nname two\n\n  #not a comment\n" + longLine + "\nlast");
    StringHashSet set;
    ASSERT_TRUE(set.load(list.c_str()));
    for (const std::string& name :
         {std::string("name1"), std::string("name two"), std::string(""), std::string("#not a comment"),
          std::string("last"), longLine.substr(0, 65535), longLine.substr(65535)})
        EXPECT_TRUE(set.contains(name.c_str())) << name.substr(0, 20);
    for (const char* absent : {"#comment", "  name1  ", "name", longLine.c_str()})
        EXPECT_FALSE(set.contains(absent)) << absent;
    EXPECT_EQ(set.size(), 7u);

    // Inserting a name that is already there leaves the size alone.
    set.insert("name1");
    EXPECT_EQ(set.size(), 7u);
    // A name larger than a chunk still fits.
    const std::string huge(StringHashSet::kChunkSize + 10, 'h');
    set.insert(huge.c_str());
    EXPECT_TRUE(set.contains(huge.c_str()));
    EXPECT_EQ(set.size(), 8u);

    // errno is cleared first so that ENOENT below can only come from this load.
    errno = 0;
    EXPECT_FALSE(set.load(dir.file("missing.txt").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

// What the duplicate-marking stages rely on: a written set loaded from a
// text list, closed by destruction, read back.
TEST(StringSet, LmdbSetWrittenFromListAndReadBack)
{
    ScratchDir dir;
    const std::string db = dir.file("names.db");
    {
        // The inner scope matters: the set is closed by its destructor at the end of it, before
        // the same path is opened for reading.
        StringMdbSet set(db, "w", 10485760);
        EXPECT_TRUE(set.load(write(dir, "a.txt", "r1\nr2\n\n# c\nr3\n").c_str()));   // the blank line is skipped
        EXPECT_FALSE(set.load(dir.file("missing.txt").c_str()));
        // r1 is in the set already, and a duplicate still counts as success.
        EXPECT_TRUE(set.insertAll({"r4", "r1"}));
        EXPECT_TRUE(set.insert("r5"));
    }
    StringMdbSet set(db, "r", 10485760);
    // Three names from the list, r4 and r5 make five; the comment line, the blank line and the
    // second r1 add nothing.
    EXPECT_EQ(set.size(), 5u);
    for (const char* name : {"r1", "r2", "r3", "r4", "r5"})
        EXPECT_TRUE(set.contains(name)) << name;
    EXPECT_FALSE(set.contains("r6"));
    // This differs from the in-memory set, where a blank line becomes an empty name: LMDB does not
    // take keys of zero length.
    EXPECT_FALSE(set.contains(""));
}

TEST(ReadNameFilter, OptionGroupsAndVerdicts)
{
    ScratchDir dir;
    const std::string text = write(dir, "t.txt", "A\nB\n");
    const std::string empty = write(dir, "empty.txt", "");
    const std::string notDb = write(dir, "x.db.txt", "A\n");
    const std::string db = dir.file("m.db");
    {
        // The database is closed at the end of this block, before the filters below open it.
        StringMdbSet set(db, "w", 10485760);
        set.insert("C");
    }
    struct Case {
        std::string options;
        std::vector<std::pair<const char*, Verdict>> verdicts;
    };
    // A semicolon separates groups, a comma the options of a group, and a bar the values of an
    // option. With read_name=A;read_name=B,exclude=true a read must be in the first list and not
    // in the second, so C drops although nothing excludes it. Text and database files in one
    // option act as a single list. A list without names still filters, so everything drops. Only a
    // name ending in .db is opened as a database, which makes x.db.txt plain text.
    const std::vector<Case> cases = {
        {"", {{"A", Kept}, {"Z", Kept}}},
        {",", {{"A", Kept}}},   // empty option text
        {",read_name=A|B", {{"A", Kept}, {"B", Kept}, {"C", Dropped}}},
        {",include=TRUE,read_name=A", {{"A", Kept}, {"B", Dropped}}},
        {",read_name_file=" + text + "|" + db + ",exclude=true", {{"A", Dropped}, {"C", Dropped}, {"D", Kept}}},
        {",read_name_file=" + text + "|" + db + ",exclude=true,mark_dup",
         {{"A", Marked}, {"C", Marked}, {"D", Kept}}},
        {",exclude=true,mark_dup=false,read_name=A", {{"A", Marked}, {"B", Kept}}},   // the value is not read
        {",include=true,exclude=true,read_name=A", {{"A", Kept}, {"B", Dropped}}},     // include decides
        {",include=false,read_name=A", {{"A", Dropped}, {"B", Kept}}},
        {",read_name=A;read_name=B,exclude=true", {{"A", Kept}, {"B", Dropped}, {"C", Dropped}}},
        {",read_name=A|B;exclude=true,read_name=A", {{"A", Dropped}, {"B", Kept}}},   // exclusion first
        {",read_name_file=" + empty, {{"A", Dropped}, {"", Dropped}}},
        {",read_name_file=" + notDb, {{"A", Kept}, {"C", Dropped}}},   // read as text
        {",read_name_file=" + db, {{"C", Kept}, {"A", Dropped}}},
    };
    for (const Case& c : cases) {
        Created f = create("ReadNameFilter" + c.options);
        ASSERT_TRUE(f.filter) << c.options << "\n" << f.err;
        std::unique_ptr<ReadFilter> clone(f.filter->clone(nullptr));
        // The original and its clone each judge a read of their own, so marks made by one are not
        // seen by the other.
        for (auto& [name, verdict] : c.verdicts) {
            EXPECT_EQ(verdictOf(*f.filter, name), verdict) << c.options << " on " << name;
            EXPECT_EQ(verdictOf(*clone, name), verdict) << "clone: " << c.options << " on " << name;
        }
    }

    // A read that is not record-backed is replaced by a marked copy.
    Created f = create("ReadNameFilter,exclude=true,mark_dup,read_name=P");
    Read plain;
    plain.qname = "P";
    plain.tid = 0;
    plain.pos = 5;
    plain.end = 6;
    plain.flag = 0x1;
    std::unique_ptr<Read> copy(f.filter->apply(&plain));
    ASSERT_TRUE(copy && copy.get() != &plain);
    // The copy keeps the flags of the read it replaces: 0x1 | 0x400 = 0x401.
    EXPECT_EQ(copy->flag, 0x401);
    EXPECT_STREQ(copy->qname, "P");
}

TEST(ReadNameFilter, RefusedOptions)
{
    ScratchDir dir;
    const std::string text = write(dir, "t.txt", "A\n");
    // The first bytes of a BAM: a gzip stream, no list of names.
    const std::string bam = write(dir, "reads.bam", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC", 14));
    struct Case {
        std::string options;
        std::string err;
    };
    // Option errors are printed and yield no filter. A single unreadable file is enough to refuse
    // the text, even if the other file in the list is good.
    const std::vector<Case> cases = {
        {"read_name_file=" + bam,
         "Error: ReadNameFilter: Failed to open file " + bam + ", binary data, not a list of names\n"},
        {"read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
        {"read_name_file=", "Error: ReadNameFilter: Empty read_name_file param\n"},
        {"include=maybe,read_name=A", "Error: ReadNameFilter: Invalid include value maybe\n"},
        {"read_name=A,colour=red", "Error: ReadNameFilter: Unknown option colour\n"},
        {"read_name_file=/nonexistent/n.txt|" + text,
         "Error: ReadNameFilter: Failed to open file /nonexistent/n.txt, No such file or directory\n"},
        // Every group is read before the text is refused.
        {"read_name=;read_name_file=", "Error: ReadNameFilter: Empty read_name param\n"
                                       "Error: ReadNameFilter: Empty read_name_file param\n"},
    };
    for (const Case& c : cases) {
        Created f = create("ReadNameFilter," + c.options);
        EXPECT_FALSE(f.filter) << c.options;
        EXPECT_EQ(f.err, c.err) << c.options;
    }
    testing::internal::CaptureStderr();
    std::string what = "(none)";
    try {
        // A missing .db file takes another path than a missing text file: the LMDB error is thrown
        // as an exception and nothing is printed. If nothing is thrown, delete frees the filter,
        // and a null result does no harm.
        delete createReadFilter(("ReadNameFilter,read_name_file=" + dir.file("missing.db")).c_str());
    } catch (const RuntimeError& e) {
        what = e.what();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(what, "Error: LMDB file " + dir.file("missing.db") + ": mdb_env_open failed: No such file or directory\n");
    EXPECT_EQ(err, "");
}

// ---- end to end ----

namespace {

// The members are initialized in the order they are declared, and lines, names and db all use sim,
// so sim has to stay first.
struct NamedReads {
    SimulatedReads sim{1500, 23};
    std::vector<std::string> lines = splitLines(mustRun({"/usr/bin/samtools", "view", sim.bam}));
    std::set<std::string> listed;
    std::string names = sim.dir.file("names.txt");
    std::string db = sim.dir.file("names.db");
    NamedReads()
    {
        // The fixed seed makes the same names come up in every run.
        std::mt19937 rng(4);
        std::ofstream out(names);
        out << "# names to pick\n";
        for (const std::string& line : lines) {
            std::string name = splitTabs(line)[0];
            // A number is drawn for every line, so a name found on two lines has two chances to be
            // picked, 1 - 0.8 * 0.8 = 36%. The set makes sure it is written just once.
            if (rng() % 5 == 0 && listed.insert(name).second)
                out << name << "\n";
        }
        out << "not_a_read\n";
        // The list must be closed here, since load reads it back below while the stream is still
        // in scope and could hold unwritten lines.
        out.close();
        StringMdbSet set(db, "w", 10485760);
        EXPECT_TRUE(set.load(names.c_str()));
    }
    std::vector<std::string> run(const std::string& filter, const std::string& threads)
    {
        ScratchDir d;
        std::string out = d.file("out.bam");
        CommandResult r = runCommand({DRIVER_PATH, "-r", sim.ref, "-i", sim.bam, "-t", threads, "--read_filter", filter,
                                      "--algo", "ReadWriter", out});
        EXPECT_EQ(r.status, 0) << r.err;
        // quickcheck looks at the header and the end-of-file block, so a truncated output shows up
        // here and not merely as a difference in lines.
        EXPECT_EQ(runCommand({"/usr/bin/samtools", "quickcheck", out}).status, 0);
        return splitLines(mustRun({"/usr/bin/samtools", "view", out}));
    }
};

}  // namespace

TEST(ReadNameFilter, ThroughReadWriterAgainstSamtools)
{
    NamedReads in;
    const std::vector<std::string> peer =
        splitLines(mustRun({"/usr/bin/samtools", "view", "-N", in.names, in.sim.bam}));
    // Without enough matching reads the comparisons below could hold for empty output and prove
    // nothing.
    ASSERT_GT(peer.size(), 100u);
    std::vector<std::string> complement, marked;
    for (const std::string& line : in.lines) {
        std::vector<std::string> f = splitTabs(line);
        bool listed = in.listed.count(f[0]) != 0;
        if (!listed)
            complement.push_back(line);
        // Column two of a SAM line is the flag in decimal, so 99 becomes 99 | 1024 = 1123. Other
        // columns are joined back unchanged.
        if (listed)
            f[1] = std::to_string(std::stoi(f[1]) | 0x400);
        std::string joined;
        for (const std::string& x : f)
            joined += (joined.empty() ? "" : "\t") + x;
        marked.push_back(joined);
    }
    // The vectors are compared in order, so eight threads must write the reads in the same
    // sequence as one. The text list and the database were filled from the same names and must
    // select the same reads; with mark_dup no read is lost and only the flags of listed ones
    // change.
    for (const char* threads : {"1", "8"}) {
        EXPECT_EQ(in.run("ReadNameFilter,read_name_file=" + in.names, threads), peer) << threads;
        EXPECT_EQ(in.run("ReadNameFilter,read_name_file=" + in.db, threads), peer) << threads;
        EXPECT_EQ(in.run("ReadNameFilter,read_name_file=" + in.names + ",exclude=true", threads), complement);
        EXPECT_EQ(in.run("ReadNameFilter,read_name_file=" + in.db + ",exclude=true,mark_dup", threads), marked);
    }
}
