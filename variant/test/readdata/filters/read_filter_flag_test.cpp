// Flag conditions: drop/pass lists against flag words, the stage fetch mask
// (parseReadFlagMask) with its default and keep masks, mask:value lists and
// their presets, and the exact error texts of each parser.
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/filters/read_filter_test_util.h"
#include "readdata/filters/ReadFlagFilter.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// A read carrying only a flag word.
struct FlagRead : Read {
    // The word packs two fields: bits 0 to 15 become flag, bits 16 to 23 become marks, and
    // anything higher is lost. So 0x100400 gives flag 0x400 and marks 0x10, and one table column
    // can set up both.
    explicit FlagRead(uint32_t word)
    {
        flag = (uint16_t)(word & 0xffff);
        marks = (uint8_t)(word >> 16);
    }
};

// A flag filter answers with the very read it was given, or with null to drop it. A pointer to
// anything else is reported as a failure and then counted as not kept.
bool keeps(ReadFilter& f, uint32_t word)
{
    FlagRead r(word);
    Read* out = f.apply(&r);
    EXPECT_TRUE(out == nullptr || out == &r);
    return out == &r;
}


}  // namespace

TEST(ReadFlagFilter, DropPassListsAgainstFlagWords)
{
    struct Case {
        const char* text;
        uint32_t word;
        bool kept;
    };
    // A drop list matches on any one of its bits: DUP+SECONDARY is 0x400 | 0x100 = 0x500, so 0x400
    // or 0x100 alone drops, while 0x801 shares no bit and stays. After drop=all a read needs a
    // passed bit to survive, so even flag 0x0 drops, and pass=PAIRED lets 0x1 through but not 0x2.
    // In 0x500zz the digits before zz still count.
    const Case cases[] = {
        {"AlgoFlagFilterModifier", 0x400, true},            // no options keeps everything
        {"AlgoFlagFilterModifier,drop=DUP+SECONDARY", 0x400, false},
        {"AlgoFlagFilterModifier,drop=DUP+SECONDARY", 0x100, false},
        {"AlgoFlagFilterModifier,drop=DUP+SECONDARY", 0x800 | 0x1, true},
        {"AlgoFlagFilterModifier,drop=dup", 0x400, false},   // abbreviations in any case
        {"AlgoFlagFilterModifier,drop=Dup", 0x3, true},
        {"AlgoFlagFilterModifier,drop=0x400", 0x401, false},
        {"AlgoFlagFilterModifier,drop=04000", 0x400, true},  // octal: SUPPLEMENTARY
        {"AlgoFlagFilterModifier,drop=04000", 0x800, false},
        {"AlgoFlagFilterModifier,drop=all", 0x0, false},
        {"AlgoFlagFilterModifier,drop=all", 0xfff, false},   // nothing listed to keep
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED", 0x1, true},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED", 0x2, false},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED,drop=PAIRED", 0x1, false},
        {"AlgoFlagFilterModifier,pass=all", 0xfff, true},
        {"AlgoFlagFilterModifier,drop=DUP,pass=DUP", 0x400, true},   // later entries win
        {"AlgoFlagFilterModifier,drop=DUP,pass=all", 0x400, true},
        {"AlgoFlagFilterModifier,drop=0x100000", 0x100000, true},    // marks are masked off here
        {"AlgoFlagFilterModifier,drop=0x500zz", 0x400, false},      // trailing text after a number
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        // The filter is dereferenced next, so a null one has to end the test here instead of
        // failing softly.
        ASSERT_TRUE(f.filter) << c.text << "\n" << f.err;
        EXPECT_EQ(keeps(*f.filter, c.word), c.kept) << c.text << " flag 0x" << std::hex << c.word;
        // A clone decides alike.
        std::unique_ptr<ReadFilter> clone(f.filter->clone(nullptr));
        EXPECT_EQ(keeps(*clone, c.word), c.kept) << c.text;
    }
}

TEST(ReadFlagFilter, DropPassErrorsAreAllReported)
{
    struct Case {
        const char* text;
        const char* err;
    };
    // The word all is known in lower case only, unlike the flag abbreviations, so ALL is looked up
    // as a flag and fails. An abbreviation must match as a whole, which is why DUPLICATE is
    // unknown although DUP is not. 0x80000000 is 2^31, one past the largest signed 32-bit value,
    // and is refused like the wider 0x100000000.
    const Case cases[] = {
        {"AlgoFlagFilterModifier,drop=all+DUP",
         "AlgoFlagFilterModifier: \"all\" cannot be combined with other flags with \"+\"\n"},
        {"AlgoFlagFilterModifier,drop=", "AlgoFlagFilterModifier: Empty drop\n"},
        {"AlgoFlagFilterModifier,pass", "AlgoFlagFilterModifier: Empty pass\n"},
        {"AlgoFlagFilterModifier,keep=DUP", "AlgoFlagFilterModifier: Unknown option keep\n"},
        {"AlgoFlagFilterModifier,drop=DUPLICATE", "AlgoFlagFilterModifier: Unknown bam flag value DUPLICATE\n"},
        {"AlgoFlagFilterModifier,drop=ALL", "AlgoFlagFilterModifier: Unknown bam flag value ALL\n"},
        {"AlgoFlagFilterModifier,drop=0x80000000", "AlgoFlagFilterModifier: Unknown bam flag value 0x80000000\n"},
        {"AlgoFlagFilterModifier,drop=0x100000000", "AlgoFlagFilterModifier: Unknown bam flag value 0x100000000\n"},
        // Every pair is examined, so both problems are reported.
        {"AlgoFlagFilterModifier,keep=1,drop=DUP+nope",
         "AlgoFlagFilterModifier: Unknown option keep\nAlgoFlagFilterModifier: Unknown bam flag value nope\n"},
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        EXPECT_FALSE(f.filter) << c.text;
        // The whole of stderr is compared, newlines included, so the wording, order and number of
        // the messages are all fixed.
        EXPECT_EQ(f.err, c.err) << c.text;
    }
}

TEST(ReadFlagFilter, StageMaskKeepsTheKeepBitsOfTheDefault)
{
    struct Case {
        uint32_t def;
        const char* text;
        // Bits of the default that no option text can clear.
        uint32_t keep;
        uint32_t mask;
    };
    // The text edits the default and the keep bits stay set whatever it says. For
    // drop=all,pass=PROPER_PAIR the low twelve bits become 0xfff less 0x2 = 0xffd, and the kept
    // marks 0x360000 make it 0x360ffd. With pass=all only the keep mask 0x360204 is left. Null and
    // empty text both give the default unchanged.
    const Case cases[] = {
        {0x360704, nullptr, 0x360204, 0x360704},
        {0x360704, "", 0x360204, 0x360704},
        {0x360704, "pass=DUP", 0x360204, 0x360304},             // default less the duplicate bit
        {0x360704, "drop=all,pass=PROPER_PAIR", 0x360204, 0x360ffd},
        {0x360704, "pass=UNMAP+QCFAIL", 0x360204, 0x360704},    // keep bits cannot be cleared
        {0x360704, "drop=SUPPLEMENTARY", 0x360204, 0x360f04},
        {0x360704, "pass=all", 0x360204, 0x360204},
        {0x0, "drop=0x100000", 0x0, 0x0},                       // marks cannot be named here
        {0x400, "drop=all", 0x0, 0xfff},                        // nothing passed: every SAM flag skips
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseReadFlagMask(c.def, c.text, c.keep), c.mask) << (c.text ? c.text : "(null)");
}

TEST(ReadFlagFilter, StageMaskPrintsLettersAndRejectsBadText)
{
    // The variable holds for the whole process, so it is unset again below; otherwise the printed
    // mask line could turn up in other tests that compare stderr exactly.
    setenv("PRINT_READ_FLAG_MASK", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseReadFlagMask(0x360704, "drop=all,pass=PROPER_PAIR", 0x360204), 0x360ffdu);
    EXPECT_EQ(parseReadFlagMask(0x0, "drop=DUP", 0x0), 0x400u);
    // Each character stands for one bit, highest first, with a dash for a clear bit. In 0x360ffd
    // bit 1 is clear, hence the dash before the final p. The first line is 23 characters wide
    // because marks are set, while 0x400 fits the 12 flag positions, with d at bit 10.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "read_flag_mask: -NC-nM-----Sdqs21RrUu-p\nread_flag_mask: -d----------\n");
    unsetenv("PRINT_READ_FLAG_MASK");

    // Bad text is reported twice: the parser's message goes to stderr, and an exception then
    // carries the option name and the full text. The exception is checked for a substring only,
    // stderr for its exact content.
    testing::internal::CaptureStderr();
    try {
        parseReadFlagMask(0x400, "drop=DUPX", 0);
        ADD_FAILURE() << "no exception";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find("read_flag_mask: Invalid value \"drop=DUPX\""), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "read_flag_mask: Unknown bam flag value DUPX\n");
}

TEST(ReadFlagFilter, MaskValueListsAndPresets)
{
    struct Case {
        const char* text;
        uint32_t word;
        bool kept;
    };
    // A read is kept if its word, cut down by the mask, equals one of the values. UNMAP+munmap is
    // mask 0xc with values 0 and 8: word 0x8 gives 8 and stays, 0xc gives 12 and drops. Unlike the
    // drop and pass lists, the marks take part here. In the last two rows the given mask 0x4
    // replaces the preset's, but the preset's value 0 remains; 0x100000 & 0x4 is 0, so that read
    // stays.
    const Case cases[] = {
        {"ReadFlagFilter,0x2:0x2", 0x3, true},
        {"ReadFlagFilter,0x2:0x2", 0x1, false},
        {"ReadFlagFilter,12:0", 0x1, true},
        {"ReadFlagFilter,12:0", 0x4, false},
        {"ReadFlagFilter,12:0", 0x8, false},
        {"ReadFlagFilter,UNMAP+munmap:0,MUNMAP", 0x8, true},
        {"ReadFlagFilter,UNMAP+munmap:0,MUNMAP", 0xc, false},
        {"ReadFlagFilter,0x500:0", 0x400, false},
        {"ReadFlagFilter,0x500:0", 0x800, true},
        {"ReadFlagFilter,0x100000:0x100000", 0x100000, true},    // marks can be given as numbers
        {"ReadFlagFilter", 0x0, false},                          // no values: every read drops
        {"GoodCigarReadFilter", 0x100400, false},
        {"GoodCigarReadFilter", 0x200400, true},
        {"BadCigarReadFilter", 0x100000, true},
        {"BadCigarReadFilter", 0x0, false},
        {"WellformedReadFilter", 0x220000, false},
        {"WellformedReadFilter", 0x100000, true},
        {"MalformedReadFilter", 0x20000, true},
        {"MalformedReadFilter", 0x200000, true},
        {"MalformedReadFilter", 0x0, false},
        {"GoodCigarReadFilter,0x4:0x4", 0x4, true},              // values {0, 4}: keeps every read
        {"GoodCigarReadFilter,0x4:0x4", 0x100000, true},
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        ASSERT_TRUE(f.filter) << c.text << "\n" << f.err;
        EXPECT_EQ(keeps(*f.filter, c.word), c.kept) << c.text << " flag 0x" << std::hex << c.word;
        std::unique_ptr<ReadFilter> clone(f.filter->clone(nullptr));
        EXPECT_EQ(keeps(*clone, c.word), c.kept) << c.text;
    }
}

TEST(ReadFlagFilter, MaskValueErrors)
{
    // Ending shared by the rows whose text cannot be parsed; a value that parses but does not fit
    // its mask has a message of its own.
    const std::string shouldBe = ". Should be \"mask:v1[,v2,v3]\"\n";
    struct Case {
        const char* text;
        std::string err;
    };
    // Value 0x4 has a bit outside mask 0x2, so no masked word could ever equal it, and the text is
    // refused. The message shows that value without its 0x, whereas the parse errors quote the
    // option text as typed, including the good part before the bad one, as in 3:1,bad.
    const Case cases[] = {
        {"ReadFlagFilter,0x2:0x4", "ReadFlagFilter: Invalid value 4, having bits not included mask\n"},
        {"ReadFlagFilter,0x2", "ReadFlagFilter: Invalid value 0x2" + shouldBe},
        {"ReadFlagFilter,0x2:", "ReadFlagFilter: Invalid value 0x2:" + shouldBe},
        {"ReadFlagFilter,1:2:3", "ReadFlagFilter: Invalid value 1:2:3" + shouldBe},
        {"ReadFlagFilter,FOO:0", "ReadFlagFilter: Invalid value FOO:0" + shouldBe},
        {"ReadFlagFilter,0x80000000:0", "ReadFlagFilter: Invalid value 0x80000000:0" + shouldBe},
        {"BadCigarReadFilter,3:1,bad", "BadCigarReadFilter: Invalid value 3:1,bad" + shouldBe},
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        EXPECT_FALSE(f.filter) << c.text;
        EXPECT_EQ(f.err, c.err) << c.text;
    }
}
