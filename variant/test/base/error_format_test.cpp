/*
 * Tests the catalogue of error texts that stands behind formatError and lookupErrorFormat. The
 * texts used at call sites are gathered in a register before main runs, and the process-wide
 * catalogue counts them from there. Tests that need replacement texts build a catalogue of their
 * own from small arrays, so the shared one keeps its contents. The module test does add texts to
 * the shared register, and the program dump test therefore works out its expected count from the
 * register itself.
 */
#include "base/ErrorFormat.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/RunCommand.h"

namespace {

// Call sites in every kind of context: their registrations must not clash
// with those of plain functions in the same file.
inline const char* inlineSite(int n)
{
    return formatError("inline site %d\n", n);
}

// Instantiated below for int and for long, so one text comes from two instantiations. The cast
// makes the argument match %ld whatever T is.
template <typename T>
const char* templateSite(T value)
{
    return formatError("template site %ld\n", static_cast<long>(value));
}

// A call site inside a class body that only looks the text up; it has to be registered like one
// that formats.
struct Holder {
    const char* member() const { return lookupErrorFormat("member site %s\n"); }
};


// Compares contents, not addresses, so an equal literal stored elsewhere still matches.
bool registered(const char* text)
{
    auto reg = ErrorFormatCatalog::linkedRegister();
    return std::any_of(reg.begin(), reg.end(), [&](const char* p) { return strcmp(p, text) == 0; });
}

TEST(ErrorFormat, FormatsBehindErrorPrefix)
{
    // The prefix is added, but no newline: the result ends as the given text ends.
    EXPECT_STREQ(formatError("%s: Missing reference", "Haplotyper"),
                 "Error: Haplotyper: Missing reference");
    EXPECT_STREQ(formatError("%s: Failed to write to %s: %s\n", "Dedup", "out.bam", "No space"),
                 "Error: Dedup: Failed to write to out.bam: No space\n");
    EXPECT_STREQ(formatError("no arguments"), "Error: no arguments");
}

TEST(ErrorFormat, LookupKeepsConversions)
{
    EXPECT_STREQ(lookupErrorFormat("Failed to open file %s: %s\n"),
                 "Error: Failed to open file %s: %s\n");
    // A text that already opens with a word such as Warning gets the prefix all the same.
    EXPECT_STREQ(lookupErrorFormat("Warning: No input BAM is after option --replace_rg %s\n"),
                 "Error: Warning: No input BAM is after option --replace_rg %s\n");
}

TEST(ErrorFormat, WorksInInlineTemplateLambdaAndMember)
{
    auto lambda = [](int n) { return formatError("lambda site %d\n", n); };
    EXPECT_STREQ(inlineSite(1), "Error: inline site 1\n");
    EXPECT_STREQ(templateSite(2), "Error: template site 2\n");
    EXPECT_STREQ(templateSite(3L), "Error: template site 3\n");
    EXPECT_STREQ(lambda(4), "Error: lambda site 4\n");
    EXPECT_STREQ(Holder().member(), "Error: member site %s\n");
    for (const char* text : {"inline site %d\n", "template site %ld\n", "lambda site %d\n",
                             "member site %s\n"})
        EXPECT_TRUE(registered(text)) << text;
}

TEST(ErrorFormat, RegisterHoldsEveryCallSiteBeforeMain)
{
    // Only this function uses this text: it is in the register although the
    // function has not run, and the program's catalogue counted it.
    EXPECT_TRUE(registered("register probe %d that runs last\n"));
    EXPECT_GE(ErrorFormatCatalog::instance().usageCount("register probe %d that runs last\n"), 1);
    // Used at two call sites in this file.
    EXPECT_GE(ErrorFormatCatalog::instance().usageCount("%s: Missing reference"), 2);
    EXPECT_EQ(ErrorFormatCatalog::instance().usageCount("never used as a format"), 0);
    // This call site is what puts the probe text in the register; without it the checks at the top
    // of this test would fail.
    formatError("register probe %d that runs last\n", 0);
    // The second use of this text, next to the one in FormatsBehindErrorPrefix, which the count of
    // at least 2 above relies on.
    EXPECT_STREQ(formatError("%s: Missing reference", "Probe"), "Error: Probe: Missing reference");
}

TEST(ErrorFormat, RegisterJoinsTheSectionOfEveryModule)
{
    // The engine may be a shared library beside the program: a text used only
    // in the engine and one used only here are both in the program's register.
    EXPECT_TRUE(registered("%s = %5ld\n"));
    EXPECT_GE(ErrorFormatCatalog::instance().usageCount("%s = %5ld\n"), 1);
    EXPECT_TRUE(registered("register probe %d that runs last\n"));

    // A section comes in once however many files of its module announce it.
    size_t before = ErrorFormatCatalog::linkedRegister().size();
    // The return value tells how many modules were added: 0 here, as this section is already in
    // the register, and 1 for the new section below.
    EXPECT_EQ(ErrorFormatCatalog::addModule(__start_set_err_fmt, __stop_set_err_fmt), 0);
    EXPECT_EQ(ErrorFormatCatalog::linkedRegister().size(), before);

    // A module loaded after the catalogue was built is counted too.
    static const char* const lateSection[] = {"late module text %d\n", "late module text %d\n"};
    EXPECT_EQ(ErrorFormatCatalog::addModule(std::begin(lateSection), std::end(lateSection)), 1);
    // Equal texts are not merged in the register: both entries add to its size, and both count as
    // uses.
    EXPECT_EQ(ErrorFormatCatalog::linkedRegister().size(), before + 2);
    EXPECT_EQ(ErrorFormatCatalog::instance().usageCount("late module text %d\n"), 2);
    EXPECT_TRUE(registered("late module text %d\n"));
}

TEST(ErrorFormat, OneBufferPerThread)
{
    const char* first = formatError("one %d", 1);
    const char* second = formatError("two %d", 2);
    // A second call on the same thread reuses the buffer and overwrites the first result, so a
    // caller that needs both has to copy the first.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Error: two 2");

    // One counter per thread. Each thread writes only its own element, and the main thread reads
    // them after the joins, so no lock is needed.
    std::vector<int> mismatches(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 2000; ++i) {
                const char* got = formatError("%s: thread %d round %d", "Stage", t, i);
                std::string want = "Error: Stage: thread " + std::to_string(t) + " round " +
                                   std::to_string(i);
                // Compares the contents before this thread formats again. Text from another thread
                // in the buffer would show up as a mismatch.
                mismatches[t] += want != got;
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(ErrorFormat, LongResultIsCutAndTerminated)
{
    std::string big(5000, 'x');
    const char* got = formatError("%s", big.c_str());
    // "Error: %s" and its zero byte take the first 10 bytes of the 4096.
    EXPECT_EQ(strlen(got), 4096u - 10 - 1);
    EXPECT_EQ(std::string(got, 7), "Error: ");
}

TEST(ErrorFormat, TextHash)
{
    // The hash starts at 0 and takes h * 131 + byte for each byte: "ab" gives 97 * 131 + 98 =
    // 12805. Bytes count as unsigned, so 0xff adds 255 and not -1.
    struct Case {
        const char* text;
        uint64_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 131 + 98},
        {"\xff", 255},
        {"\x80\x01", 128 * 131 + 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorFormatCatalog::hash(c.text), c.hash) << c.text;
    // 64-bit wrap-around: ten bytes overflow 2^64 without changing the rule.
    uint64_t h = 0;
    for (int i = 0; i < 10; ++i)
        h = h * 131 + 'z';
    EXPECT_EQ(ErrorFormatCatalog::hash("zzzzzzzzzz"), h);
}

TEST(ErrorFormatCatalog, EntriesReplaceFormats)
{
    // An entry is a number in parentheses, a space and the text that serves as its key. The list
    // ends at the null pointer.
    const char* const entries[] = {
        "(5) Stage %s: Missing reference",
        "12 Orphan %s",                  // no ')': ignored
        "(7) Missing index for %s\n",
        "(8) Missing index for %s\n",    // same key: the later entry wins
        nullptr,
    };
    ErrorFormatCatalog cat;
    cat.build(entries, {});

    EXPECT_STREQ(cat.format("Stage %s: Missing reference", "Haplotyper"),
                 "(5) Stage Haplotyper: Missing reference");
    EXPECT_STREQ(cat.format("Missing index for %s\n", "a.bam"), "(8) Missing index for a.bam\n");
    // lookup returns the winning entry with its number and leaves the conversions unfilled.
    EXPECT_STREQ(cat.lookup("Missing index for %s\n"), "(8) Missing index for %s\n");
    // An ignored entry may not leave a key behind, neither the whole text nor one cut a character
    // short. The text then falls back to the plain prefix.
    EXPECT_EQ(cat.replacement("Orphan %s"), nullptr);
    EXPECT_EQ(cat.replacement("rphan %s"), nullptr);
    EXPECT_STREQ(cat.format("Orphan %s", "x"), "Error: Orphan x");
    EXPECT_STREQ(cat.lookup("Orphan %s"), "Error: Orphan %s");
}

TEST(ErrorFormatCatalog, DumpGroupsByNumberAndSuggestsNearestKeys)
{
    // The first and last entries share a key, so the text is listed once, under the later number
    // 4.
    const char* const entries[] = {
        "(5) Missing reference %s\n",
        "(9) Missing index %s\n",
        "(x) Plain\n",                   // no digit: listed under -1
        "12 Orphan %s\n",
        "(4) Missing reference %s\n",
        nullptr,
    };
    const char* const formats[] = {
        "Missing references %s\n",
        "Missing indx %s\n",
        "Missing reference %s\n",        // has a catalogue text: not under -1
    };
    ErrorFormatCatalog cat;
    cat.build(entries, formats);

    FILE* out = tmpfile();
    FILE* hints = tmpfile();
    ASSERT_TRUE(out && hints);
    // The last argument is the number of suggestions for each text listed under -1: three such
    // texts with two suggestions each give the six hint lines below.
    cat.dump(out, hints, 2);
    // Numbered texts come first in ascending order and the -1 group last. Within that group the
    // order ignores case, which puts Plain after the Missing texts.
    EXPECT_EQ(readAll(out), "4\tMissing reference %s\n"
                            "9\tMissing index %s\n"
                            "-1\tMissing indx %s\n"
                            "-1\tMissing references %s\n"
                            "-1\tPlain\n");
    // The nearest key comes first. Plain is itself a key of the catalogue, so it is its own best
    // suggestion.
    EXPECT_EQ(readAll(hints), "???\tMissing index %s\n???\tMissing reference %s\n"
                              "???\tMissing reference %s\n???\tMissing index %s\n"
                              "???\tPlain\n???\tMissing index %s\n");
    fclose(out);
    fclose(hints);
}

TEST(ErrorFormatCatalog, DumpWithoutCatalogueListsDistinctTextsIgnoringCase)
{
    // "a" and "b" are used more often than "A" and "B", so they are placed
    // first and win.
    const char* const formats[] = {"A\n", "c\n", "a\n", "B\n", "b\n", "a\n", "b\n", "c\n"};
    // A catalogue holding just the end mark has no keys, so there is nothing to suggest and the
    // hints stay empty.
    const char* const none[] = {nullptr};
    ErrorFormatCatalog cat;
    cat.build(none, formats);

    FILE* out = tmpfile();
    FILE* hints = tmpfile();
    ASSERT_TRUE(out && hints);
    cat.dump(out, hints, 3);
    // Eight uses shrink to three lines: a and A, b and B, and the two c's each count as one text.
    EXPECT_EQ(readAll(out), "-1\ta\n-1\tb\n-1\tc\n");
    EXPECT_EQ(readAll(hints), "");
    fclose(out);
    fclose(hints);
}

TEST(ErrorFormatCatalog, ProgramDumpListsEachRegisteredTextOnceUnderMinusOne)
{
    // Set for this dump and removed right after it, so that later tests in the process do not see
    // it.
    setenv("match_error_format_top", "3", 1);
    FILE* out = tmpfile();
    ASSERT_TRUE(out);
    // dump gets no stream for its hints here, so stderr is captured to look for them.
    testing::internal::CaptureStderr();
    ErrorFormatCatalog::instance().dump(out);
    std::string hints = testing::internal::GetCapturedStderr();
    std::string listing = readAll(out);
    fclose(out);
    unsetenv("match_error_format_top");

    EXPECT_EQ(hints.find("???"), std::string::npos);
    EXPECT_EQ(listing.rfind("-1\t", 0), 0u);
    // Each text once, though some have several call sites (and case variants
    // count as one).
    std::vector<const char*> texts(ErrorFormatCatalog::linkedRegister().begin(),
                                   ErrorFormatCatalog::linkedRegister().end());
    // std::unique removes only neighbours, so the sort has to use the same case-blind comparison.
    std::sort(texts.begin(), texts.end(),
              [](const char* a, const char* b) { return strcasecmp(a, b) < 0; });
    texts.erase(std::unique(texts.begin(), texts.end(),
                            [](const char* a, const char* b) { return strcasecmp(a, b) == 0; }),
                texts.end());
    size_t entries = 0;
    // Counts the entry marks and not the lines, because a registered text need not hold exactly
    // one newline: "no arguments" has none.
    for (size_t at = listing.find("-1\t"); at != std::string::npos; at = listing.find("-1\t", at + 1))
        ++entries;
    EXPECT_EQ(entries, texts.size());
    EXPECT_NE(listing.find("-1\t%s: Missing reference"), std::string::npos);
    EXPECT_NE(listing.find("-1\tinline site %d\n"), std::string::npos);
}

} // namespace
