/*
 * Turns lists of run offsets per file into text lines and back. Runs that follow each other are
 * kept as n + 1 offsets for n runs, since each ends where the next starts, and saving writes one
 * line per neighbouring pair. Loading reads the whole text, lets parseChunkIndex rebuild the lists
 * and lends it a callback that opens a file named without offsets. Problems go to stderr and come
 * back as false.
 */
#include "readdata/streams/ChunkIndex.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/Redact.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/streams/BamChunkImpl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

bool saveChunkIndex(const std::vector<MultiChunkFileInfo>& chunks, const std::string& path)
{
    PendingOutput out;
    FILE* f = out.open(path) == 0 ? fdopen(out.releaseFd(), "w") : nullptr;
    if (!f) {
        fprintf(stderr, "Failed to open %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno));
        return false;
    }
    // Offsets {10, 50, 90} of a.bam give "a.bam[0] 10 50" and "a.bam[1] 50 90". An empty list or a
    // single offset gives no line.
    for (const MultiChunkFileInfo& c : chunks)
        for (size_t i = 0; i + 1 < c.second.size(); ++i)
            fprintf(f, "%s[%d] %ld %ld\n", c.first.c_str(), (int)i, (long)c.second[i], (long)c.second[i + 1]);
    // A write error shows at the latest when the buffered lines are flushed.
    bool failed = std::ferror(f) != 0;
    // fclose comes first because it flushes; commit runs only if nothing failed before it.
    if (std::fclose(f) != 0 || failed || out.commit() != 0) {
        fprintf(stderr, "Failed to write to %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno ? errno : EIO));
        return false;
    }
    return true;
}

namespace {

// Fields separated by blanks or tabs.
std::vector<std::string> fields(const std::string& line)
{
    // A carriage return counts as a blank, so lines ending in CR LF parse like the others.
    std::vector<std::string> out;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r'))
            ++p;
        size_t q = p;
        while (q < line.size() && line[q] != ' ' && line[q] != '\t' && line[q] != '\r')
            ++q;
        if (q > p)
            out.push_back(line.substr(p, q - p));
        p = q;
    }
    return out;
}

bool parseOffset(const std::string& text, uint64_t& out)
{
    // -1 (all bits set) marks a run to the end of the file.
    int64_t v = 0;
    if (readWholeInteger(std::string_view(text), INT64_MIN, INT64_MAX, v) != NumberText::kInRange)
        return false;
    out = (uint64_t)v;
    return true;
}

}  // namespace

std::string parseChunkIndex(const std::string& text, std::vector<MultiChunkFileInfo>& chunks,
                            const std::function<uint64_t(const std::string&)>& firstRecord)
{
    chunks.clear();
    MultiChunkFileInfo pending;
    bool building = false;
    auto finish = [&]() {
        if (building)
            chunks.push_back(std::move(pending));
        // A moved-from pair has no defined contents, so it is replaced before the next list.
        pending = MultiChunkFileInfo();
        building = false;
    };
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> f = fields(line);
        if (f.empty())
            continue;
        // The number in brackets is not read: the order of the lines alone decides the order of
        // runs.
        std::string name = f[0].substr(0, f[0].find('['));
        auto bad = [&](const char* why) {
            return "line " + std::to_string(number) + " " + why + ": " + line.substr(0, 200);
        };
        if (f.size() == 1) {
            // A run list being built is kept, not dropped, before the whole file.
            finish();
            // kWholeFileEnd lets BamChunkImpl read to the end of the file without calling it
            // truncated.
            chunks.emplace_back(name, std::vector<uint64_t>{firstRecord(name), (uint64_t)BamChunkImpl::kWholeFileEnd});
            continue;
        }
        if (f.size() == 2)
            return bad("has a path and one offset");
        uint64_t start, end;
        if (!parseOffset(f[1], start) || !parseOffset(f[2], end))
            return bad("has an offset that is not a decimal integer");
        // Only neighbouring lines with the same name are joined: 10 50 and then 50 90 become {10,
        // 50, 90}, while a second run from 60 is refused, as the shared offset is stored once. A
        // name that returns after another one starts a new entry.
        if (building && pending.first == name) {
            if (pending.second.back() != start)
                return bad("does not start where the previous run ended");
            pending.second.push_back(end);
            continue;
        }
        finish();
        pending.first = name;
        pending.second = {start, end};
        building = true;
    }
    // The last list has no following line to end it.
    finish();
    return std::string();
}

bool loadChunkIndex(std::vector<MultiChunkFileInfo>& chunks, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "Failed to open %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno));
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        fprintf(stderr, "Failed to read %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno ? errno : EIO));
        return false;
    }
    auto firstRecord = [](const std::string& file) -> uint64_t {
        std::unique_ptr<BAMHandle> h(openBAMHandle(file, nullptr, false));
        if (h->readHeader() < 0)
            throw RuntimeError(formatError("Failed to read %s: %s\n", redactSecrets(file).c_str(), h->strerror()));
        return h->tell();
    };
    std::string problem;
    try {
        problem = parseChunkIndex(text.str(), chunks, firstRecord);
    } catch (const std::exception& e) {
        problem = e.what();
        // The error text thrown by firstRecord ends in a newline, and the print below adds its
        // own.
        while (!problem.empty() && problem.back() == '\n')
            problem.pop_back();
    }
    if (!problem.empty()) {
        fprintf(stderr, "Invalid chunk list %s: %s\n", redactSecrets(path).c_str(), problem.c_str());
        // Drops the entries parsed before the bad line.
        chunks.clear();
        return false;
    }
    return true;
}
