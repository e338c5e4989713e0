// The signature text file, the alignment text file and the binary coverage
// file of the signature step.
#include "algo/sv/longread/SvSignature.h"
#include "algo/sv/longread/SvCandidate.h"
#include "algo/sv/longread/longread_internal.h"

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/io/TextFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Written text is handed to the file in chunks of about this size.
const size_t kChunk = 1 << 20;

// The phrase in what goes into the message between "can't open" and the path, so each writer names
// its own kind of file.
void openOutput(TextFileWriter& file, const std::string& algo, const char* what, const std::string& path)
{
    if (!file.tryOpen(path))
        throw InvalidArgument(algo + ": can't open " + what + " " + redactSecrets(path));
}

// Callers append whole lines and ask after each one, so a chunk can run past kChunk by the end of
// its last line. With force the remainder is written whatever its size, which must happen before
// commit or the tail of the file is missing.
void flushChunk(TextFileWriter& file, std::string& text, bool force)
{
    if (force || text.size() >= kChunk) {
        file.write(text);
        text.clear();
    }
}

// An index outside the list, a negative one included, is written as "*". On reading,
// parseSignatureFields looks that text up like any contig name.
const char* contigName(const SvContigs& contigs, int32_t tid)
{
    return tid >= 0 && (size_t)tid < contigs.list.size() ? contigs.list[(size_t)tid].name : "*";
}

} // namespace

// Formats into a stack buffer first and goes to the heap only for longer results. vsnprintf
// returns the full length without the final NUL, so 255 characters still fit and 256 take the
// second pass.
void appendf(std::string& text, const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The cast to int matters: compared as size_t, a negative error result would look huge and be
    // used as an allocation size. Such a result appends nothing.
    if (n < (int)sizeof buf) {
        text.append(buf, (size_t)std::max(n, 0));
        return;
    }
    std::string big((size_t)n + 1, '\0');
    // The first vsnprintf used up ap, so it has to be started again before the arguments are read
    // a second time.
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    text.append(big.data(), (size_t)n);
}

// Leaves out untouched unless the whole text is a number in the int32 range.
bool wholeFieldInt(const char* text, int32_t& out)
{
    int value = 0;
    if (parseWholeInt(text, INT32_MIN, INT32_MAX, value) != 0)
        return false;
    out = value;
    return true;
}

// The result is false in both cases, so a parser can return the call directly. With broken set,
// the reason goes to the caller, which decides whether to stop; without it the reason is printed
// here.
bool brokenLine(std::string* broken, int line, const std::string& reason)
{
    if (broken)
        *broken = reason;
    else
        fprintf(stderr, "parse candidate %d failed due to %s\n", line, reason.c_str());
    return false;
}

// Hands fn each line with its index from 0. The text is mutable because the loaders cut it in
// place, and the reader is passed along so that fn can report a damaged line through it. The
// line-feed check comes before fn, so a line cut short is not taken for a whole one even if its
// columns happen to parse.
void forEachLine(const std::string& algo, const std::string& path,
                 const std::function<void(int, std::string&, const TextFileReader&)>& fn)
{
    TextFileReader in(algo, path);
    // The writers never put a carriage return; one read here stays in its field.
    in.keepCarriageReturns();
    std::string text;
    for (int index = 0; in.next(text); ++index) {
        if (!in.lineEnded())
            in.fail("Incomplete line (without EOL)");
        fn(index, text, in);
    }
}

// The column order here is the one parseSignatureFields reads by number, so the two must change
// together: contig, position and orientation of each end in 0 to 2 and 3 to 5, len in 6, kind in
// 7.
void appendSignatureKey(std::string& text, const SvContigs& contigs, const SvSignatureKey& key)
{
    // Positions are printed as int32 because the reader accepts just that range. A position of
    // 3000000000 is written as -1294967296, and the cast back to uint32_t on loading restores it.
    for (const SvBnd& b : key.bnds)
        appendf(text, "%s\t%d\t%c\t", contigName(contigs, b.tid), (int32_t)b.pos, b.ori ? '+' : '-');
    appendf(text, "%d\t%c", key.len, key.isSplit ? 'S' : 'R');
}

void saveSignatures(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    const std::deque<SvEdgeSignature>& signatures)
{
    TextFileWriter file;
    openOutput(file, algo, "signature file", path);
    std::string text;
    for (const SvEdgeSignature& s : signatures) {
        appendSignatureKey(text, contigs, s);
        // The read name is the ninth column, which loadSignatures takes from fields[8].
        text += '\t';
        text += s.readname;
        text += '\n';
        flushChunk(file, text, false);
    }
    flushChunk(file, text, true);
    file.commit(algo);
}

void saveAlignments(const std::string& algo, const std::string& path, const std::deque<ReadAlignment>& records)
{
    TextFileWriter file;
    openOutput(file, algo, "signature align file", path);
    std::string text;
    int32_t index = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const ReadAlignment& r = records[i];
        // Numbers the alignments of one read: the names a, a, b give 0, 1, 0. Only the record
        // before is compared, so records of one read must stand together, as the sort in
        // collectSignatures leaves them.
        index = i > 0 && records[i - 1].readname == r.readname ? index + 1 : 0;
        text += r.readname;
        appendf(text, "\t%d", index);
        // Blocks carry the contig index, not its name. Contig 0, reference 100 to 150, read 0 to
        // 50 becomes "0:100-150:0-50" and a space; the space gives way to '*' when qbeg is greater
        // than qend.
        for (const AlignBlock& b : r.blocks)
            appendf(text, "\t%d:%d-%d:%d-%d%c", b.tid, b.rbeg, b.rend, b.qbeg, b.qend, b.qbeg > b.qend ? '*' : ' ');
        text += '\n';
        flushChunk(file, text, false);
    }
    flushChunk(file, text, true);
    file.commit(algo);
}

// The layout is three int32 words (average read length, read count, number of contigs), then for
// each contig an int32 bin count and that many uint64 bins, all in the machine's own byte order.
// loadCoverage computes the exact file size from this layout, so a change here needs one there.
void saveCoverage(const std::string& algo, const std::string& path, const SvCoverage& coverage)
{
    TextFileWriter file;
    openOutput(file, algo, "coverage file", path);
    // The header words are 32 bits wide: the values are truncated as the format has them.
    const int32_t head[3] = {(int32_t)coverage.averageReadLength(), (int32_t)coverage.readCount,
                             (int32_t)coverage.bins.size()};
    file.write((const char*)head, sizeof head);
    for (const std::vector<uint64_t>& bins : coverage.bins) {
        const int32_t n = (int32_t)bins.size();
        file.write((const char*)&n, sizeof n);
        file.write((const char*)bins.data(), bins.size() * sizeof(uint64_t));
    }
    file.commit(algo);
}

// The returned pointers lead into line, so they last only as long as that buffer stays unchanged.
// Empty fields are kept: "a", two tabs and "b" give three fields, and an empty line gives one
// empty field.
std::vector<char*> splitLine(char* line, char delim)
{
    std::vector<char*> fields{line};
    for (char* p = line; *p; ++p)
        if (*p == delim) {
            *p = '\0';
            fields.push_back(p + 1);
        }
    return fields;
}

// Callers tell two failures apart by broken: it is filled for a damaged line and left as it was
// for an unknown contig, which lets them stop at the first and skip the second. On false, out may
// be partly filled.
bool parseSignatureFields(const std::map<std::string, uint32_t>& contigIndex, const std::vector<char*>& fields,
                          SvSignatureKey& out, int lineNumber, std::string* broken)
{
    if (fields.size() < 8)
        return brokenLine(broken, lineNumber, "column size " + std::to_string(fields.size()));
    // End e takes the columns 3e, 3e + 1 and 3e + 2.
    for (int e = 0; e < 2; ++e) {
        auto it = contigIndex.find(fields[(size_t)e * 3]);
        if (it == contigIndex.end()) {
            fprintf(stderr, "Failed to parse tid%d %s for candidate %d\n", e, fields[(size_t)e * 3], lineNumber);
            return false;
        }
        out.bnds[e].tid = (int32_t)it->second;
        int32_t pos = 0;
        if (!wholeFieldInt(fields[(size_t)e * 3 + 1], pos))
            return brokenLine(broken, lineNumber, "pos" + std::to_string(e) + " " + fields[(size_t)e * 3 + 1]);
        out.bnds[e].pos = (uint32_t)pos;
        // Text other than "+" counts as '-', without a message; the kind column below likewise
        // treats text other than "S" as a segment.
        out.bnds[e].ori = strcmp(fields[(size_t)e * 3 + 2], "+") == 0;
    }
    if (!wholeFieldInt(fields[6], out.len))
        return brokenLine(broken, lineNumber, std::string("len ") + fields[6]);
    out.isSplit = strcmp(fields[7], "S") == 0;
    return true;
}

void loadSignatures(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    std::deque<SvEdgeSignature>& signatures)
{
    // The old content goes first, so after an exception the deque holds just the lines read up to
    // the failure.
    signatures.clear();
    if (access(path.c_str(), R_OK) != 0)
        throw InvalidArgument(algo + ": can't open signature align file " + redactSecrets(path));
    // This file's messages count lines from 1.
    forEachLine(algo, path, [&](int index, std::string& text, const TextFileReader& in) {
        const int lineNumber = index + 1;
        std::vector<char*> fields = splitLine(text.data(), '\t');
        // Nine columns are needed here although the key parser is content with eight, because
        // fields[8] is read below.
        std::string broken = fields.size() < 9 ? "column size " + std::to_string(fields.size()) : "";
        SvEdgeSignature s;
        // The column check must come first: for a short line the parser is not called and the
        // reason already set stands.
        const bool parsed = broken.empty() && parseSignatureFields(contigs.index, fields, s, lineNumber, &broken);
        if (!broken.empty())
            in.fail("parse candidate failed due to " + broken);
        if (!parsed)
            return;   // a contig the reference lacks: reported, skipped
        s.readname = fields[8];
        signatures.push_back(std::move(s));
    });
}

void saveCandidates(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    const std::deque<SVCandidate>& candidates)
{
    TextFileWriter file;
    openOutput(file, algo, "candidate file", path);
    std::string text;
    bool unreadable = false;
    for (const SVCandidate& c : candidates) {
        c.appendLine(text, contigs);
        text += '\n';
        // The check runs while the candidates are written, but the warning waits until the file is
        // committed and appears once, however many names are affected.
        for (const auto& read : c.reads)
            unreadable = unreadable || read.first.find_first_of(":,") != std::string::npos;
        flushChunk(file, text, false);
    }
    flushChunk(file, text, true);
    file.commit(algo);
    if (unreadable)
        fprintf(stderr, "WARN: %s: a read name of the candidate file holds ':' or ',' and cannot be read back\n",
                algo.c_str());
}

void loadCandidates(const std::string& algo, const std::string& path, const SvContigs& contigs,
                    std::deque<SVCandidate>& candidates)
{
    candidates.clear();
    if (access(path.c_str(), R_OK) != 0)
        throw RuntimeError(algo + ": Failed to open candidate file " + redactSecrets(path) + ", " +
                           std::strerror(errno));
    // The index is passed on as it is, so candidate messages count lines from 0, unlike those of
    // loadSignatures.
    forEachLine(algo, path, [&](int index, std::string& text, const TextFileReader& in) {
        SVCandidate c;
        std::string broken;
        // A line that fails with broken still empty is dropped and loading goes on; a line with a
        // reason ends it.
        if (SVCandidate::parse(contigs.index, splitLine(text.data(), '\t'), c, index, &broken))
            candidates.push_back(std::move(c));
        else if (!broken.empty())
            in.fail("parse candidate failed due to " + broken);
    });
}

void loadCoverage(const std::string& algo, const std::string& path, const SvContigs& contigs, int32_t bin,
                  SvCoverage& coverage)
{
    OwnedFile in(fopen(path.c_str(), "rb"));
    if (!in)
        throw InvalidArgument(algo + ": can't open coverage file " + redactSecrets(path));
    const std::string mismatch = algo + ": coverage file " + redactSecrets(path) + " does not match the reference";
    // The sizes come from the reference, never from the file: every count is
    // checked against them before anything is allocated.
    uint64_t expected = 12;
    // One contig of length 1000 with bins of 100 has 12 bins, so the file must have 12 + 4 + 96 =
    // 112 bytes. Comparing for equality rejects both a cut file and one with extra data.
    for (const Contig& c : contigs.list)
        expected += 4 + 8 * (uint64_t)coverageBinCount(c.end, bin);
    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != expected)
        throw InvalidArgument(mismatch);
    int32_t head[3];
    if (fread(head, sizeof head, 1, in.get()) != 1 || head[2] != (int32_t)contigs.list.size())
        throw InvalidArgument(mismatch);
    SvCoverage loaded;
    // The file holds the average, not the sum, so the sum is rebuilt without its remainder: 1000
    // bases in 3 reads are stored as 333 and come back as 999. averageReadLength still gives 333.
    loaded.readCount = (uint64_t)(int64_t)head[1];
    loaded.readLengthSum = (uint64_t)(int64_t)head[0] * loaded.readCount;
    loaded.bins.resize(contigs.list.size());
    for (size_t c = 0; c < contigs.list.size(); ++c) {
        // The total size alone could match with the counts spread differently over the contigs, so
        // each count is checked too, and for its sign before the cast to size_t.
        int32_t n;
        if (fread(&n, sizeof n, 1, in.get()) != 1 || n < 0 ||
            (size_t)n != coverageBinCount(contigs.list[c].end, bin))
            throw InvalidArgument(mismatch);
        loaded.bins[c].resize((size_t)n);
        if (n > 0 && fread(loaded.bins[c].data(), sizeof(uint64_t), (size_t)n, in.get()) != (size_t)n)
            throw InvalidArgument(mismatch);
    }
    // Moved over only after the last check, so a rejected file leaves the caller's coverage as it
    // was.
    coverage = std::move(loaded);
}
