/*
 * Reads per-sample coverage files and uses the ratio between two samples to choose breakpoint
 * positions for a realignment candidate. openCoverageFile caches one entry per contig,
 * meanCoverage averages a range from it, and sampleCoverages gathers one mean per prefix. The two
 * candidate functions work on the coverageRatio of such vectors and overwrite the candidate only
 * when a better choice turns up. Entries are keyed by contig alone, so files[i] must be used with
 * the same prefix throughout.
 */
#include "algo/sv/SVCoverageFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"

namespace {

[[noreturn]] void failProcess(const std::string& path, int err)
{
    throw RuntimeError(formatError("Failed to process coverage file %s: %s\n", redactSecrets(path).c_str(),
                                   strerror(err)));
}

} // namespace

CoverageEntry& openCoverageFile(CoverageFiles& files, const std::string& prefix, const std::string& contig)
{
    const auto it = files.entries.find(contig);
    if (it != files.entries.end())
        return it->second;
    CoverageEntry& e = files.entries[contig];
    e.path = prefix + "_" + contig + ".bpu";
    struct stat st;
    // The cached entry keeps size 0 and a null file, so later requests for this contig skip the
    // disk.
    if (stat(e.path.c_str(), &st) != 0)
        return e;   // a missing file reads as coverage 0
    e.file.reset(fopen(e.path.c_str(), "rb"));
    if (!e.file)
        failProcess(e.path, errno);
    // Each mean is one read of exactly its entries: a buffer would only copy.
    setvbuf(e.file.get(), nullptr, _IONBF, 0);
    if (fseeko(e.file.get(), 0, SEEK_END) != 0)
        failProcess(e.path, errno);
    const off_t size = ftello(e.file.get());
    if (size < 0)
        failProcess(e.path, errno);
    e.size = uint64_t(size);
    return e;
}

float meanCoverage(CoverageFiles& files, const std::string& prefix, uint32_t start, uint32_t end,
                   const std::string& contig)
{
    // Entries are addressed from 1: a start of 0 (a window at a contig's
    // start) reads from position 1.
    start = std::max<uint32_t>(start, 1);
    CoverageEntry& e = openCoverageFile(files, prefix, contig);
    const uint64_t n = e.size / 4;
    // A missing file has n = 0, so this return also keeps its null handle from being used below.
    if (start >= n || start >= end)
        return 0;
    // For start 10, end 20 and n = 15 this reads 5 entries from byte 36; the sum is still divided
    // by 10, so positions past the data count as 0.
    const uint64_t count = std::min<uint64_t>(end, n) - start;
    if (fseeko(e.file.get(), off_t(4 * (uint64_t(start) - 1)), SEEK_SET) != 0)
        failProcess(e.path, errno);
    std::vector<unsigned char> bytes(size_t(4 * count));
    if (fread(bytes.data(), 4, size_t(count), e.file.get()) != count) {
        clearerr(e.file.get());
        throw RuntimeError(formatError("Failed to read coverage file %s, corrupted/truncated file at offset %ld\n",
                                       redactSecrets(e.path).c_str(), long(ftello(e.file.get()))));
    }
    int64_t sum = 0;
    // Joining the bytes by shifts gives the little-endian value on any host, and the 64-bit sum
    // keeps large coverages from overflowing.
    for (size_t i = 0; i < bytes.size(); i += 4)
        sum += int32_t(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                       uint32_t(bytes[i + 3]) << 24);
    return float(sum) / float(end - start);
}

std::vector<float> sampleCoverages(std::vector<CoverageFiles>& files, const std::vector<std::string>& prefixes,
                                   uint32_t a, uint32_t b, const std::string& contig, const std::string& mateContig)
{
    std::vector<float> v(prefixes.size(), -1.0f);
    if (mateContig != contig && mateContig != "=")
        return v;
    for (size_t i = 0; i < prefixes.size() && i < files.size(); ++i)
        v[i] = meanCoverage(files[i], prefixes[i], std::min(a, b), std::max(a, b), contig);
    return v;
}

std::vector<float> windowCoverages(std::vector<CoverageFiles>& files, const std::vector<std::string>& prefixes,
                                   uint32_t p, const std::string& contig)
{
    // The test keeps the unsigned p - 50 from wrapping; p = 30 gives [0, 80), which meanCoverage
    // reads from 1 and divides by 79.
    return sampleCoverages(files, prefixes, p >= 50 ? p - 50 : 0, p + 50, contig, contig);
}

float coverageRatio(const std::vector<float>& v) { return v.size() == 2 ? v[1] / v[0] : -1.0f; }

void pickCoverageConsistentCandidate(RealignCandidate& c, const CoveragePositions& positions, uint32_t b, int side,
                                     std::vector<CoverageFiles>& files, const std::vector<std::string>& prefixes,
                                     const std::string& contig)
{
    const auto it = positions.find(contig);
    if (it == positions.end())
        return;
    // The candidate's present span is the distance to beat, so a listed position has to lie
    // strictly closer to b, and the first of equally near ones wins.
    int64_t g = std::abs(int64_t(c.pos2) - int64_t(c.pos1));
    for (const uint32_t h : it->second[side == 1 ? 1 : 0]) {
        const uint32_t l = side == 1 ? h : b, m = side == 1 ? b : h;
        const std::vector<float> v = sampleCoverages(files, prefixes, l, m, contig, contig);
        // A ratio that contradicts the span's direction rules the position out.
        if (v.size() == 2) {
            const float x = coverageRatio(v);
            if ((l < m && x > 1) || (m < l && x < 1))
                continue;
        }
        const int64_t d = std::abs(int64_t(h) - int64_t(b));
        if (d < g) {
            c.pos1 = int(l);
            c.pos2 = int(m);
            c.contig = contig;
            g = d;
        }
    }
}

void updateBestPairing(RealignCandidate& c, const CoveragePairings& pairings, double& best,
                       const std::vector<float>& cv, uint32_t p, int side, const std::string& contig)
{
    const float ratio = coverageRatio(cv);
    // Without exactly two samples the ratio is -1, which already stops here against ratio2's
    // default of -1.
    if (ratio >= c.ratio2)
        return;
    const auto it = pairings.find(contig);
    if (it == pairings.end())
        return;
    const CoveragePairing& e = it->second[side == 1 ? 1 : 0];
    const uint32_t q = e.position;
    // The partner must lie left of p for side 1 and right of it for side 0; any other side is
    // refused.
    if (q == 2147483647u || !((side == 1 && q < p) || (side == 0 && p < q)))
        return;
    const double sum = double(ratio) + double(coverageRatio(e.coverage));
    if (sum < best || std::isnan(best)) {
        best = sum;
        // pos1 takes the partner's position on both sides: side 0 with p = 500 and q = 800 stores
        // 800 and 500.
        c.pos1 = int(q);
        c.pos2 = int(p);
        c.side = side;
        c.contig = contig;
        c.counts1 = e.coverage;
        c.counts2 = cv;
    }
}
