// PendingOutput, the one way outputs are committed: what each kind of final
// name becomes, and what is left when a write is not committed; and
// TextFileWriter's report of a commit that fails.
#include "readdata/io/PendingOutput.h"
#include "readdata/io/PendingOutputSet.h"
#include "readdata/io/TextFileWriter.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace {

void writeAll(PendingOutput& out, const std::string& text)
{
    int fd = out.releaseFd();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    ASSERT_EQ(close(fd), 0);
}

bool isLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(PendingOutput, CommitReplacesAndAnAbandonedWriteLeavesTheOldFile)
{
    ScratchDir dir;
    std::string path = dir.file("out.txt");
    std::ofstream(path) << "old";
    {
        PendingOutput out;
        ASSERT_EQ(out.open(path), 0);
        EXPECT_TRUE(out.regular());
        EXPECT_NE(out.writePath(), path);
        writeAll(out, "lost");
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.txt"});

    PendingOutput out;
    ASSERT_EQ(out.open(path), 0);
    writeAll(out, "new");
    EXPECT_EQ(readFile(path), "old");
    ASSERT_EQ(out.commit(), 0);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.txt"});
}

// Every temporary name is fresh: links planted under the names a fixed
// scheme would use are neither followed nor removed.
TEST(PendingOutput, PlantedLinksAtTemporaryNamesAreNotFollowed)
{
    ScratchDir dir;
    std::string path = dir.file("out.txt"), keep = dir.file("keep");
    std::ofstream(keep) << "keep";
    for (const char* suffix : {".tmp", ".tmp000000", ".part"})
        ASSERT_EQ(symlink(keep.c_str(), (path + suffix).c_str()), 0);
    PendingOutput out;
    ASSERT_EQ(out.open(path), 0);
    writeAll(out, "data");
    ASSERT_EQ(out.commit(), 0);
    EXPECT_EQ(readFile(keep), "keep");
    EXPECT_EQ(readFile(path), "data");
    for (const char* suffix : {".tmp", ".tmp000000", ".part"})
        EXPECT_TRUE(isLink(path + suffix)) << suffix;
}

// A link stays a link, also a chain of them and one to a file not there yet;
// the file at the end of the chain gets the data.
TEST(PendingOutput, LinksStayLinks)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    std::ofstream(dir.file("elsewhere/a.txt")) << "old";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;   // link -> destination
        std::string target;
    } cases[] = {
        {"one link", {{"a", "elsewhere/a.txt"}}, "elsewhere/a.txt"},
        {"a chain", {{"b", "b1"}, {"b1", "elsewhere/b.txt"}}, "elsewhere/b.txt"},
        {"absent target", {{"c", dir.file("elsewhere/new.txt")}}, "elsewhere/new.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, to] : c.links)
            ASSERT_EQ(symlink(to.c_str(), dir.file(link).c_str()), 0);
        std::string first = dir.file(c.links.front().first);
        PendingOutput out;
        ASSERT_EQ(out.open(first), 0);
        writeAll(out, c.name);
        ASSERT_EQ(out.commit(), 0);
        for (const auto& link : c.links)
            EXPECT_TRUE(isLink(dir.file(link.first)));
        EXPECT_EQ(readFile(dir.file(c.target)), c.name);
    }
}

TEST(PendingOutput, DevicesAreWrittenInPlaceAndLoopsFail)
{
    ScratchDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading without blocking, so the writer's open does not wait.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        PendingOutput out;
        ASSERT_EQ(out.open(fifo), 0);
        EXPECT_FALSE(out.regular());
        EXPECT_EQ(out.writePath(), fifo);
        writeAll(out, "through");
        EXPECT_EQ(out.commit(), 0);
    }
    char buf[16] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf), "through");
    close(reader);

    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    PendingOutput looped;
    EXPECT_EQ(looped.open(dir.file("loop1")), -1);
    EXPECT_EQ(errno, ELOOP);
}

// A run's outputs: claimed names wait for the set's commit and go into
// place in the order held; names the set does not claim commit at once.
TEST(PendingOutputSet, ClaimedOutputsWaitForTheCommitOfAll)
{
    ScratchDir dir;
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt"), other = dir.file("other.txt");
    std::ofstream(a) << "old a";
    PendingOutputSet set;
    set.activate();
    EXPECT_EQ(PendingOutputSet::active(), &set);
    set.claim(a);
    set.claim(b);
    for (const auto& [path, text] : {std::pair{a, "new a"}, {b, "new b"}, {other, "other"}}) {
        PendingOutput out;
        ASSERT_EQ(out.open(path), 0);
        writeAll(out, text);
        ASSERT_EQ(out.commit(), 0);
    }
    EXPECT_EQ(readFile(a), "old a");
    EXPECT_EQ(access(b.c_str(), F_OK), -1);
    EXPECT_EQ(readFile(other), "other");
    std::string failed;
    ASSERT_EQ(set.commit(failed), 0);
    EXPECT_EQ(readFile(a), "new a");
    EXPECT_EQ(readFile(b), "new b");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "other.txt"}));
    set.deactivate();
    EXPECT_EQ(PendingOutputSet::active(), nullptr);
}

// A rename that fails undoes the ones before it: a replaced file holds its
// old bytes again, a new name is gone, and the held files not yet renamed
// are removed. An abandoned set removes what it holds.
TEST(PendingOutputSet, AFailedRenamePutsBackWhatEveryNameHeld)
{
    ScratchDir dir;
    const std::string kept = dir.file("kept.txt"), fresh = dir.file("fresh.txt"), taken = dir.file("taken"),
                      after = dir.file("after.txt");
    std::ofstream(kept) << "old";
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    for (bool commit : {true, false}) {
        PendingOutputSet set;
        set.activate();
        for (const std::string& path : {kept, fresh, taken, after}) {
            set.claim(path);
            PendingOutput out;
            ASSERT_EQ(out.open(path), 0);
            writeAll(out, "new");
            ASSERT_EQ(out.commit(), 0);
        }
        std::string failed;
        if (commit) {
            EXPECT_EQ(set.commit(failed), EISDIR);
            EXPECT_EQ(failed, taken);
        }
        // Destroying the set abandons what it holds.
    }
    EXPECT_EQ(readFile(kept), "old");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"kept.txt", "taken"}));
    EXPECT_TRUE(listDir(taken).empty());
}

// What keeps open and commit from writing a name, told before any write.
TEST(PendingOutput, CheckOutputPathNamesWhatStopsTheWrite)
{
    ScratchDir dir;
    std::ofstream(dir.file("plain")) << "x";
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("missing/t.txt").c_str(), dir.file("dangling").c_str()), 0);
    const std::vector<std::pair<std::string, int>> cases = {
        {dir.file("new.txt"), 0},         {dir.file("plain"), 0},           {"/dev/null", 0},
        {dir.file("folder"), EISDIR},     {dir.file("missing/x.txt"), ENOENT}, {dir.file("plain/x.txt"), ENOTDIR},
        {dir.file("dangling"), ENOENT},
    };
    for (const auto& [path, error] : cases)
        EXPECT_EQ(checkOutputPath(path), error) << path;
}

// A failed write (a full device) and a failed rename (a folder at the final
// name) each give their errno once and again, leave nothing behind, and keep
// the messages of the throwing forms apart; a good file appears only at the
// commit.
TEST(TextFileWriter, QuietCloseAndCommitTellWhatFailed)
{
    ScratchDir dir;
    const std::string good = dir.file("good.txt"), folder = dir.file("folder");
    std::ofstream(good) << "old";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct {
        std::string path;
        int closeError;    // what tryClose gives
        int commitError;   // what tryCommit gives after it
        const char* message;
    } cases[] = {
        {good, 0, 0, nullptr},
        {"/dev/full", ENOSPC, ENOSPC, "Owner: Failed to write to /dev/full: No space left on device"},
        {folder, 0, EISDIR, "Owner: Failed to close file "},
    };
    const std::string text(100000, 'x');
    for (const auto& c : cases) {
        {
            TextFileWriter out;
            ASSERT_TRUE(out.tryOpen(c.path)) << c.path;
            out.write(text);
            EXPECT_EQ(out.tryClose(), c.closeError) << c.path;
            if (c.path == good) {
                EXPECT_EQ(readFile(good), "old");
            }
            EXPECT_EQ(out.tryCommit(), c.commitError) << c.path;
            EXPECT_EQ(out.tryCommit(), c.commitError) << c.path;
            EXPECT_EQ(out.failed() != 0, c.closeError != 0) << c.path;
        }
        TextFileWriter out;
        ASSERT_TRUE(out.tryOpen(c.path));
        out.write(text);
        try {
            out.commit("Owner");
            EXPECT_EQ(c.message, nullptr) << c.path;
        } catch (const RuntimeError& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readFile(good), text);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"folder", "good.txt"}));
    EXPECT_TRUE(listDir(folder).empty());
}

} // namespace
