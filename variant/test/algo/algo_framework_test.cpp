/*
 * Checks what stages inherit from Algo: the run modes they accept, the temporary files they make,
 * engine defaults, registration by name and the prologue shared by constructors. MiniStage and
 * MiniEngine fill in just enough of the interface to be built, so the behaviour seen is the base
 * class's. PrologueStage instead parses a command line in its constructor, so its errors surface
 * while it is being built. Tests that write files do so in a ScratchDir of their own. The registry
 * is shared by the whole process, so the listing test removes the entries it adds.
 */
#include "algo/Algo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "base/Exception.h"
#include "base/OptionTable.h"
#include "driver/Driver.h"
#include "support/RunCommand.h"

namespace {

class MiniStage : public Algo {
public:
    // Only argv[0], the stage's name, is read, so argv must hold at least one entry.
    MiniStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {}
    // Bit n of the mask permits run mode n: 1 permits traversal alone, 3 adds sharded traversal.
    void setModes(uint32_t m) { supportedModes_ = m; }
    void setIgnoreNoCoor(bool b) { ignore_ = b; }
    bool ignoreNoCoor() const override { return ignore_; }
    // The result is handed over with its ownership; done allocates a new one for each call.
    void merge(const Shard&, Result* r) override { delete r; }
    Engine* createEngine(const AlgoContext& ctx) override;

private:
    bool ignore_ = true;
};

// Engines keep referring to the stage that made them, so the stage must outlive its engines; the
// tests declare the stage first for that reason.
class MiniEngine : public Algo::Engine {
public:
    using Algo::Engine::Engine;
    void exec(Locus, Locus) override {}
    Algo::Result* done() override { return new Algo::Result; }
};

// Defined outside the class because MiniEngine is still incomplete where MiniStage is declared.
Algo::Engine* MiniStage::createEngine(const AlgoContext& ctx) { return new MiniEngine(ctx, *this); }

MiniStage* makeStage(const AlgoContext& ctx)
{
    // argv entries are writable char pointers, which a string literal does not convert to. The
    // array itself ends with this call, so a stage may not keep argv.
    static char name[] = "Mini";
    char* argv[] = {name, nullptr};
    return new MiniStage(ctx, 1, argv);
}

// The mode is judged by init and not by the constructor, which lets setModes run on a stage that
// is already built.
TEST(AlgoInit, RunModeAgainstSupportedModes)
{
    struct Case {
        uint32_t modes;
        // A plain int, so that values outside the named modes, such as 5 and -3, can be tried.
        int runMode;
        const char* error;   // null: accepted
    };
    // Mask 7 permits all three traversal kinds, yet 5 and -3 are reported as unknown, not as
    // unsupported: the range has to be judged before the mode serves as a bit position.
    const Case cases[] = {
        {1, RUN_TRAVERSAL, nullptr},
        {1, RUN_SHARDED_TRAVERSAL, "Algo Mini does not support sharded traversal mode"},
        {1, RUN_NON_TRAVERSAL, "Algo Mini does not support non-traversal mode"},
        {2, RUN_TRAVERSAL, "Algo Mini does not support traversal mode"},
        {3, RUN_SHARDED_TRAVERSAL, nullptr},
        {7, RUN_NON_TRAVERSAL, nullptr},
        {7, 5, "Algo Mini unknown mode 5"},
        {7, -3, "Algo Mini unknown mode -3"},
    };
    for (const Case& c : cases) {
        AlgoContext ctx;
        ctx.runMode = c.runMode;
        std::unique_ptr<MiniStage> s(makeStage(ctx));
        s->setModes(c.modes);
        if (!c.error) {
            EXPECT_NO_THROW(s->init()) << c.modes << " " << c.runMode;
            continue;
        }
        try {
            s->init();
            ADD_FAILURE() << "accepted mode " << c.runMode;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(AlgoTempfile, MakesAUniqueEmptyFileKeepingTheSuffix)
{
    ScratchDir dir;
    // 7 is the length of ".vcf.gz". The random part goes between "out" and that suffix, and
    // "some/where" is dropped because a directory is given.
    std::string a = Algo::tempfile(dir.path(), "some/where/out.vcf.gz", 7);
    std::string b = Algo::tempfile(dir.path(), "some/where/out.vcf.gz", 7);
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        EXPECT_TRUE(std::regex_match(p, std::regex(dir.path() + "/out_[A-Za-z0-9]{6}\\.vcf\\.gz"))) << p;
        struct stat st;
        // Fatal on failure, since st would be read uninitialised below.
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        // The mask removes the file type bits; what remains must let the owner alone read and
        // write.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(AlgoTempfile, WithoutDirectoryTheFileGoesBesideTheNameNeverOntoIt)
{
    ScratchDir dir;
    std::string user = dir.file("out.bam");
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // tempfile runs.
    std::ofstream(user) << "mine";
    std::string p = Algo::tempfile("", user, 4);
    EXPECT_TRUE(std::regex_match(p, std::regex(dir.path() + "/out_[A-Za-z0-9]{6}\\.bam"))) << p;
    EXPECT_EQ(readFile(user), "mine");
}

TEST(AlgoTempfile, UnusableDirectoryThrowsInsteadOfReturningAPredictableName)
{
    EXPECT_THROW(Algo::tempfile("/nonexistent/dir", "out.bam", 4), RuntimeError);
}

// A suffix as long as the name (or a negative one) is refused, no file made.
TEST(AlgoTempfile, NameNotLongerThanSuffixIsRefused)
{
    ScratchDir dir;
    // The first entry spells out the pair type so that the others can be bare braces. In "x/.bam"
    // the directory does not count: taking 4 characters off ".bam" leaves no name. For "hc.bam", 6
    // is the whole name and 7 exceeds it.
    for (const auto& [name, suffix] : {std::pair<const char*, int>{"x/.bam", 4}, {"hc.bam", 6}, {"hc.bam", 7},
                                       {"hc.bam", -1}}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(suffix));
        EXPECT_THROW(Algo::tempfile(dir.path(), name, suffix), InvalidArgument);
        std::string path;
        // A bad suffix throws here too, although an unusable directory makes openTempfile return
        // null.
        EXPECT_THROW(Algo::openTempfile(dir.path(), name, suffix, path), InvalidArgument);
    }
    AlgoContext main;
    main.tempDir = dir.path();
    std::unique_ptr<MiniStage> s(makeStage(main));
    std::unique_ptr<Algo::Engine> e(s->createEngine(main));
    EXPECT_THROW(e->tempfile("hc.bam", 6), InvalidArgument);
    // The refusal comes before any file is created, so nine refused calls leave the directory
    // empty.
    EXPECT_TRUE(listDir(dir.path()).empty());
}

// The stream writes the file that was made, under the name returned.
TEST(AlgoTempfile, OpenTempfileWritesThroughTheDescriptor)
{
    ScratchDir dir;
    std::string path;
    FILE* f = Algo::openTempfile(dir.path(), "out.txt", 4, path);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::regex_match(path, std::regex(dir.path() + "/out_[A-Za-z0-9]{6}\\.txt"))) << path;
    fputs("part", f);
    // Closing flushes the buffered text, which must happen before the file is read back.
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(readFile(path), "part");
    EXPECT_EQ(Algo::openTempfile("/nonexistent/dir", "out.txt", 4, path), nullptr);
}

TEST(AlgoEngine, TempfileCarriesTheShardSerialAndWindowFollowsTheShard)
{
    ScratchDir dir;
    AlgoContext main;
    main.tempDir = dir.path();
    std::unique_ptr<MiniStage> s(makeStage(main));
    // The engine takes its shard from the context given to createEngine, not from the one its
    // stage was built with.
    AlgoContext walker = main;
    walker.shard.serial = 12;
    walker.shard.begin = 1000;
    walker.shard.end = 2000;
    std::unique_ptr<Algo::Engine> e(s->createEngine(walker));
    e->init();
    EXPECT_EQ(e->windowBegin(), 1000u);
    EXPECT_EQ(e->windowEnd(), 2000u);
    std::string p = e->tempfile("out.vcf.gz", 7);
    // The serial 12 stands between the name and the random part, as in out_12_ followed by six
    // characters.
    EXPECT_TRUE(std::regex_match(p, std::regex(dir.path() + "/out_12_[A-Za-z0-9]{6}\\.vcf\\.gz"))) << p;
    std::unique_ptr<Algo::Result> r(e->done());
    EXPECT_EQ(r->size(), 1024u);
}

// The default batch handler: silently nothing for a stage that wants
// unmapped reads, a broken invariant for one that said it ignores them.
TEST(AlgoEngineDeathTest, DefaultUnmappedBatch)
{
    AlgoContext ctx;
    std::unique_ptr<MiniStage> s(makeStage(ctx));
    s->setIgnoreNoCoor(false);
    std::unique_ptr<Algo::Engine> e(s->createEngine(ctx));
    // The statement runs in a child process. Exit code 0 is reached only if exec_no_coor returns,
    // and the empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            e->exec_no_coor();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The same engine now behaves differently, because it asks the stage at each call and keeps no
    // copy of the answer.
    s->setIgnoreNoCoor(true);
    EXPECT_DEATH(e->exec_no_coor(), "!algo.ignoreNoCoor\\(\\)");
}

TEST(AlgoRegistry, TestStageIsBuiltByNameButNotListed)
{
    auto it = algoRegistry().find("_TestStage");
    ASSERT_NE(it, algoRegistry().end());
    // Being unlisted does not hinder lookup: createAlgo below still builds the stage by its name.
    EXPECT_FALSE(it->second->listed());

    ScratchDir dir;
    std::string path = dir.file("out.txt");
    char name[] = "_TestStage";
    char* argv[] = {name, path.data(), nullptr};
    AlgoContext ctx;
    std::unique_ptr<Algo> a(createAlgo(ctx, 2, argv));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name(), "_TestStage");
    EXPECT_EQ(a->listingName(), "_TestStage");
}

TEST(AlgoRegistry, ListingRules)
{
    // Constructing a builder registers it. An underscore at the start of the registered name does
    // not hide a stage, as "_MiniPlain" shows; one at the start of the separate listing name does.
    TemplateAlgoBuilder<MiniStage> plain("_MiniPlain");
    TemplateAlgoBuilder<MiniStage> named("_MiniNamed", "Shown");
    TemplateAlgoBuilder<MiniStage> hidden("_MiniHidden", "_hidden");
    EXPECT_TRUE(plain.listed());
    EXPECT_TRUE(named.listed());
    EXPECT_FALSE(hidden.listed());
    EXPECT_EQ(algoRegistry()["_MiniHidden"], &hidden);
    // The registry holds the addresses of these local builders, so the entries must go before the
    // builders are destroyed on return.
    for (const char* n : {"_MiniPlain", "_MiniNamed", "_MiniHidden"})
        algoRegistry().erase(n);
}

// A stage whose constructor is only the shared prologue.
class PrologueStage : public Algo {
public:
    // The base class is initialised before the members, so args.at(0) is read before args is moved
    // from. An empty list throws here.
    PrologueStage(const AlgoContext& ctx, std::vector<std::string> args, const StageCommand& command, uint32_t needs)
        : Algo(ctx, args.at(0)), args_(std::move(args))
    {
        // The pointers lead into the strings of args_, which must therefore not be changed or
        // moved afterwards.
        for (std::string& a : args_)
            pointers_.push_back(a.data());
        pointers_.push_back(nullptr);
        OptionTable options;
        options.text({"vcf", 1, 'v', "Input VCF"}, vcf);
        // A help run stops here, so a bad command line raises no error and output stays empty.
        if (printHelpRun(options, "Usage for %s:\n  --algo %s output\n"))
            return;
        // parseCommand returns the position of the output argument: 3 for S -v in.vcf out.
        output = pointers_[parseCommand(options, (int)args_.size(), pointers_.data(), command)];
        // Comes after parsing, so a faulty command line is reported ahead of missing inputs: S
        // alone, lacking everything, complains of the output file.
        requireRunInputs(needs);
    }
    void merge(const Shard&, Result* r) override { delete r; }
    Engine* createEngine(const AlgoContext&) override { return nullptr; }

    std::string vcf;
    std::string output;

private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};

TEST(AlgoPrologue, OptionsOutputAndRunInputsAreCheckedInOrderWithTheStagesWording)
{
    // Only compared with null: no reference or reads is read.
    int marker = 0;
    FAHandle* reference = reinterpret_cast<FAHandle*>(&marker);
    ReadCache* reads = reinterpret_cast<ReadCache*>(&marker);
    // The text follows the stage's name directly, so it carries its own punctuation. With
    // showsLetter the character added is a question mark, not the x that was typed.
    const StageCommand lettered{.unknownOption = ": invalid option ", .quiet = false, .showsLetter = true};
    const uint32_t both = kNeedsReference | kNeedsReads;
    struct Case {
        std::vector<std::string> args;
        StageCommand command;
        uint32_t needs;
        bool hasReference, hasReads;
        const char* error;   // null: accepted, output "out"
    };
    const Case cases[] = {
        {{"S", "-v", "in.vcf", "out"}, {}, both, true, true, nullptr},
        {{"S", "--nope", "out"}, {}, 0, false, false, "S: unknown option"},
        {{"S", "-x", "out"}, lettered, 0, false, false, "S: invalid option ?"},
        {{"S", "--nope", "out"}, {.unknownOption = ": Unkown option"}, 0, false, false, "S: Unkown option"},
        {{"S"}, {}, both, false, false, "S: missing output file"},
        {{"S", "-v", "in.vcf"}, {.missingOutput = ":missing output file"}, 0, false, false, "S:missing output file"},
        {{"S", "out", "more"}, {}, both, false, false, "S: extra argument after output"},
        {{"S", "out", "more"}, StageCommand{}.allowingMore(true), 0, false, false, nullptr},
        {{"S", "out", "more"}, StageCommand{}.allowingMore(false), 0, false, false, "S: extra argument after output"},
        {{"S", "out"}, {}, both, false, false, "S: Missing reference and bam input (-r, -i)"},
        {{"S", "out"}, {}, both, false, true, "S: Missing reference (-r)"},
        {{"S", "out"}, {}, both, true, false, "S: Missing bam input"},
        {{"S", "out"}, {}, kNeedsReference, false, false, "S: Missing reference (-r)"},
        {{"S", "out"}, {}, kNeedsReads, false, false, "S: Missing bam input"},
        {{"S", "out"}, {}, kNeedsReference, true, false, nullptr},
        {{"S", "out"}, {}, kNeedsReads, false, true, nullptr},
    };
    for (const Case& c : cases) {
        AlgoContext ctx;
        ctx.reference = c.hasReference ? reference : nullptr;
        ctx.reads = c.hasReads ? reads : nullptr;
        std::string what = "no error";
        try {
            PrologueStage stage(ctx, c.args, c.command, c.needs);
            EXPECT_EQ(stage.output, "out") << c.args.size();
            // Only the first row has more than three arguments, and it is the one that passes -v.
            if (c.args.size() > 3)
                EXPECT_EQ(stage.vcf, "in.vcf");
        } catch (const InvalidArgument& e) {
            // An exception of another type is not caught here and fails the test.
            what = e.what();
        }
        // formatError may add the catalog's "Error: " before the stage's name.
        if (c.error)
            EXPECT_NE(what.find(c.error), std::string::npos) << what;
        else
            EXPECT_EQ(what, "no error");
    }
}

TEST(AlgoPrologue, HelpRunPrintsUsageAndOptionsAndTakesTheHelpMode)
{
    AlgoContext ctx;
    ctx.runMode = RUN_HELP;
    // Capturing must start before the stage is built, since the usage text is printed by its
    // constructor.
    testing::internal::CaptureStderr();
    // The unknown option, the absent output and the null reference would each be an error in a
    // normal run.
    PrologueStage stage(ctx, {"S", "--nope"}, {}, kNeedsReference);
    const std::string text = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("Usage for S:\n  --algo S output\nOptions for S:\n", 0), 0u) << text;
    EXPECT_NE(text.find("--vcf"), std::string::npos) << text;
    EXPECT_TRUE(stage.supportedModes() >> RUN_HELP & 1);
    EXPECT_TRUE(stage.output.empty());
}

} // namespace
