// The text-table line reader: every line whole, whatever its length, in
// plain and gzip files; what is not a readable text file ends the read with
// a message naming it.
#include "readdata/io/TextFileReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/RunCommand.h"

namespace {

// Collects every line of a file. Checking the number after each line shows that lineNumber counts
// from 1 and refers to the line just returned. Exceptions from the reader pass through to the
// caller.
std::vector<std::string> allLines(const std::string& path, bool keepCarriageReturns = false)
{
    TextFileReader in("Stage", path);
    if (keepCarriageReturns)
        in.keepCarriageReturns();
    std::vector<std::string> out;
    std::string line;
    while (in.next(line)) {
        out.push_back(line);
        EXPECT_EQ(in.lineNumber(), out.size());
    }
    return out;
}

// Turns the outcome into text, so that success and each failure can be compared alike. Every call
// opens the path anew.
std::string failure(const std::string& path)
{
    try {
        allLines(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

TEST(TextFileReader, LinesOfAnyLengthInPlainAndGzipFiles)
{
    ScratchDir dir;
    const std::string longLine(200000, 'x');
    // Four lines: one ending in a carriage return and newline, an empty one, one of 200000
    // characters, and one with no newline at its end.
    const std::string text = "a\tb\r\n\n" + longLine + "\nlast without newline";
    const std::string plain = dir.file("t.txt");
    std::ofstream(plain) << text;
    const std::vector<std::string> want = {"a\tb", "", longLine, "last without newline"};
    EXPECT_EQ(allLines(plain), want);
    // The -k option keeps the plain file, which is read once more below.
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-k", plain}).status, 0);
    EXPECT_EQ(allLines(plain + ".gz"), want);
    EXPECT_EQ(allLines(plain, true)[0], "a\tb\r");
    // An empty file has no lines at all, not one empty line.
    std::ofstream(dir.file("empty.txt")).flush();
    EXPECT_TRUE(allLines(dir.file("empty.txt")).empty());
}

TEST(TextFileReader, WhatIsNotAReadableTextFileIsNamed)
{
    ScratchDir dir;
    const std::string binary = dir.file("x.bam"), cut = dir.file("cut.txt.gz");
    // The length 7 is given because the text holds zero bytes and would otherwise be cut at the
    // first one.
    std::ofstream(binary) << std::string("BAM\1\0\0\0", 7) << "rest\n";
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + std::to_string(i) + "\n";
    std::ofstream(dir.file("cut.txt")) << big;
    // Without -k the plain file is replaced by cut.txt.gz, the path that is halved next.
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", dir.file("cut.txt")}).status, 0);
    const std::string whole = readFile(cut);
    // Half of the compressed bytes leave a file that starts well and breaks off, so the failure
    // comes during reading, not on opening.
    std::ofstream(cut, std::ios::trunc) << whole.substr(0, whole.size() / 2);
    struct Case {
        std::string path, message;
    } cases[] = {
        {dir.path(), "Stage: Cannot read file " + dir.path() + ": Is a directory"},
        {dir.file("missing.txt"), "Stage: Cannot read file " + dir.file("missing.txt") + ": No such file or directory"},
        {"/dev/null", "Stage: Cannot read file /dev/null: not a regular file"},
        {binary, "Stage: File " + binary + " is not a text file (line 1)"},
        {cut, "Stage: Failed to read file " + cut + " at line "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Tests that the text starts with the message. The cut file needs this, since its line
        // number depends on where the data stops.
        EXPECT_EQ(failure(c.path).rfind(c.message, 0), 0u) << failure(c.path);
    }
}

// A pipe gives its bytes once; every reader of its path sees them all.
TEST(TextFileReader, PipesAreReadWholeAndKept)
{
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Bounded: a reader that refuses the FIFO leaves its writer waiting.
    std::thread writer(
        [&] { runCommand({"/usr/bin/timeout", "10", "/bin/bash", "-c", "printf 'one\\ntwo\\n' > " + fifo}); });
    const std::vector<std::string> want = {"one", "two"};
    // Kept in a variable and checked after the join: destroying a thread that was not joined would
    // end the program.
    std::string refused = failure(fifo);
    writer.join();
    EXPECT_EQ(refused, "no failure");
    // The writer is gone by now, so these lines must come from what the first read kept.
    EXPECT_EQ(allLines(fifo), want);
}

TEST(TextFileReader, FailuresNameTheLine)
{
    ScratchDir dir;
    std::ofstream(dir.file("t.txt")) << "one\ntwo\n";
    TextFileReader in("Stage", dir.file("t.txt"));
    std::string line;
    ASSERT_TRUE(in.next(line));
    ASSERT_TRUE(in.next(line));
    try {
        in.fail("Missing column");
        // Reached only if fail returns instead of throwing.
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Stage: Missing column in file " + dir.file("t.txt") + " at line 2");
    }
}

} // namespace
