/*
 * Moves reference blocks between memory and text and settles how neighbouring blocks share sites.
 * A block is filled from its "#FGQB" record by read or from a gVCF record's columns by
 * parseGQBlock. mergeGQBlock then joins, trims or cuts an earlier and a later block, and the
 * result leaves through write, which keeps the per-site values, or setRefBlock, which sums them up
 * in one record. Positions are 0-based and half-open in memory and 1-based in text. The readers go
 * byte by byte and pass one byte of lookahead along.
 */
#include "readdata/vcf/GQBlock.h"

#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VariantContext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int getByte(IOHandle* in)
{
    uint8_t c;
    return in->read(&c, 1) == 1 ? c : -1;
}

// The next byte: the lookahead when one is held (and consumed).
int takeByte(IOHandle* in, int& lookahead)
{
    // A lookahead of -1 counts as held too, so an end of input seen earlier is handed on without
    // another read.
    if (lookahead != 0) {
        int c = lookahead;
        lookahead = 0;
        return c;
    }
    return getByte(in);
}

void appendRunLengths(std::string& text, const std::vector<int32_t>& values)
{
    // The values 30, 30, 30, 12 become "30x3+12" and a TAB; an empty list is the TAB alone.
    for (size_t i = 0; i < values.size();) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i])
            ++j;
        if (i)
            text += '+';
        if (j - i == 1)
            appendFormat(text, "%d", values[i]);
        else
            appendFormat(text, "%dx%d", values[i], (int)(j - i));
        i = j;
    }
    text += '\t';
}

// Keeps entries [from, from + n) of a per-site list.
template <typename T>
void keepRange(std::vector<T>& v, size_t from, size_t n)
{
    v.erase(v.begin(), v.begin() + (ptrdiff_t)from);
    v.resize(n);
}

bool sitesMatch(const GQBlock& b)
{
    // The difference wraps when end is below start, but the order test below then fails the block
    // whatever its list lengths are.
    size_t n = b.end - b.start;
    return b.start <= b.end && b.GQs.size() == n && b.DPs.size() == n && b.bases.size() == n;
}

// Drops b's contents and hands it a's. a is left empty at b's old end, because clear keeps that
// position.
void moveTo(GQBlock& a, GQBlock& b)
{
    b.clear();
    swap(a, b);
}

} // namespace

void GQBlock::clear()
{
    bandLow = bandHigh = -1;
    // An empty block still has a position: mergeGQBlock compares start and end before it looks at
    // the lists.
    start = end;
    minPL.clear();
    GQs.clear();
    DPs.clear();
    bases.clear();
}

void swap(GQBlock& a, GQBlock& b) noexcept
{
    std::swap(a.bandLow, b.bandLow);
    std::swap(a.bandHigh, b.bandHigh);
    std::swap(a.start, b.start);
    std::swap(a.end, b.end);
    a.minPL.swap(b.minPL);
    a.GQs.swap(b.GQs);
    a.DPs.swap(b.DPs);
    a.bases.swap(b.bases);
}

// The byte that ended the number is not put back into the stream, so callers must test lookahead
// for the separator they expect. It also tells a missing number at the end of input, 0 with
// lookahead -1, from a written 0.
int readIntText(IOHandle* in, int& lookahead)
{
    int c = takeByte(in, lookahead);
    if (c < 0) {
        lookahead = -1;
        return 0;
    }
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = getByte(in);
    }
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
        // Saturates instead of overflowing on a hostile digit run.
        if (value < 0x80000000ll)
            value = value * 10 + (c - '0');
        c = getByte(in);
    }
    lookahead = c < 0 ? -1 : c;
    // value is at most 21474836479 here, well within 64 bits. Cutting it before the sign is
    // applied makes -2147483647 the lowest result.
    if (value > 0x7fffffffll)
        value = 0x7fffffffll;
    return negative ? (int)-value : (int)value;
}

void writeRunLengths(IOHandle* out, const std::vector<int32_t>& values)
{
    std::string text;
    appendRunLengths(text, values);
    (void)out->write(text.data(), text.size());
}

namespace {

// (value, count) pairs of a run-length list.
using Runs = std::vector<std::pair<int32_t, uint32_t>>;

// Reads a run-length list as runs, so a hostile count costs nothing before
// the counts are known to add up: true when it ended with a TAB after
// exactly n entries.
bool readRuns(IOHandle* in, size_t n, Runs& runs)
{
    size_t filled = 0;
    int c = getByte(in);
    while (c != '\t' && c >= 0) {
        int look = c;
        int v = readIntText(in, look);
        int count = 1;
        if (look == 'x') {
            look = 0;
            count = readIntText(in, look);
        }
        // filled never exceeds n, so the subtraction cannot wrap. With n 10 and 8 entries read,
        // "5x3" is refused.
        if (count < 0 || (size_t)count > n - filled)
            return false;
        runs.emplace_back(v, (uint32_t)count);
        filled += (size_t)count;
        if (look != '+') {
            c = look;
            break;
        }
        c = getByte(in);
    }
    return c == '\t' && filled == n;
}

template <typename T, typename V>
void expandRuns(const std::vector<std::pair<V, uint32_t>>& runs, std::vector<T>& out)
{
    out.clear();
    for (const auto& [v, count] : runs)
        out.insert(out.end(), count, (T)v);
}

} // namespace

bool readRunLengths(IOHandle* in, std::vector<int32_t>& values)
{
    // values gives just the expected count until the runs have been checked, so a failed read
    // leaves its contents alone.
    Runs runs;
    if (!readRuns(in, values.size(), runs))
        return false;
    expandRuns(runs, values);
    return true;
}

// Three sites from position 99 in band 20 to 30 on chr1 start the record with 3, 20, 30, chr1 and
// 100. The lists follow in the order bases, DPs, GQs, minPL, which read relies on.
bool GQBlock::write(IOHandle* out, const std::string& contig) const
{
    std::string text;
    appendFormat(text, "#FGQB\t%d\t%d\t%d\t%s\t%u\t", (int)(end - start), bandLow, bandHigh, contig.c_str(),
                 start + 1);
    for (size_t i = 0; i < bases.size();) {
        size_t j = i + 1;
        while (j < bases.size() && bases[j] == bases[i])
            ++j;
        text += (char)bases[i];
        // The number counts repeats after the first base: five N and one A are written N4A.
        if (j - i > 1)
            appendFormat(text, "%d", (int)(j - i - 1));
        i = j;
    }
    text += '\t';
    appendRunLengths(text, DPs);
    appendRunLengths(text, GQs);
    for (size_t i = 0; i < minPL.size(); ++i)
        appendFormat(text, i ? ",%d" : "%d", minPL[i]);
    text += '\n';
    (void)out->write(text.data(), text.size());
    return out->error() == 0;
}

bool GQBlock::read(IOHandle* in, char* name, size_t size, uint32_t maxEnd, uint32_t maxLength)
{
    int64_t at = in->seek(0, SEEK_CUR);
    char tag[6];
    ssize_t n = in->read_until(tag, sizeof tag, '\t');
    if (n != 6 || std::memcmp(tag, "#FGQB\t", 6) != 0) {
        if (at < 0 || in->seek(at, SEEK_SET) < 0)
            return false;
        clear();
        if (size)
            name[0] = 0;
        return true;
    }
    int look = 0;
    int length = readIntText(in, look);
    if (look != '\t' || length < 0 || (uint32_t)length > maxLength)
        return false;
    look = 0;
    int low = readIntText(in, look);
    if (look != '\t')
        return false;
    look = 0;
    int high = readIntText(in, look);
    if (look != '\t')
        return false;
    size_t used = 0;
    for (;;) {
        int c = getByte(in);
        if (c < 0)
            return false;
        if (c == '\t')
            break;
        // One byte is kept for the closing zero and one stays spare, so a size of 1024 takes names
        // of up to 1022 bytes.
        if (size < 2 || used >= size - 2)
            return false;
        name[used++] = (char)c;
    }
    name[used] = 0;
    look = 0;
    int first = readIntText(in, look);
    // The sum is made in 64 bits, so a block near the top of the 32-bit range cannot wrap to a
    // value below maxEnd.
    if (look != '\t' || first < 1 || (uint64_t)(first - 1) + (uint64_t)length > maxEnd)
        return false;
    // The per-site values are expanded only once their runs add up to length.
    std::vector<std::pair<uint8_t, uint32_t>> baseRuns;
    size_t total = 0;
    int c = getByte(in);
    while (c != '\t') {
        if (c < 0)
            return false;
        look = 0;
        // A base without a number gives 0 and leaves the next base in look, so count + 1 is the
        // run length in both forms.
        int count = readIntText(in, look);
        if (count < 0 || (size_t)count + 1 > (size_t)length - total)
            return false;
        baseRuns.emplace_back((uint8_t)c, (uint32_t)count + 1);
        total += (size_t)count + 1;
        c = look;
    }
    Runs dpRuns, gqRuns;
    if (total != (size_t)length || !readRuns(in, (size_t)length, dpRuns) || !readRuns(in, (size_t)length, gqRuns))
        return false;
    // A record refused above has not touched the block's fields. A malformed PL list is noticed
    // below, after they have been replaced.
    bandLow = low;
    bandHigh = high;
    start = (uint32_t)(first - 1);
    end = start + (uint32_t)length;
    expandRuns(baseRuns, bases);
    expandRuns(dpRuns, DPs);
    expandRuns(gqRuns, GQs);
    minPL.clear();
    c = getByte(in);
    if (c == '\n')
        return true;
    look = c;
    for (;;) {
        minPL.push_back(readIntText(in, look));
        if (look == ',') {
            look = 0;
            continue;
        }
        return look == '\n';
    }
}

namespace {

// The leading decimal integer of a value, never read past it; "." (missing,
// as bcftools takes it) reads as 0. False without digits or past 32 bits.
bool formatInt(std::string_view text, int32_t& out)
{
    if (text == ".") {
        out = 0;
        return true;
    }
    const char* p = text.data();
    return readBoundedInt(p, p + text.size(), out);
}

} // namespace

// Spreads the record's one DP and GQ over its sites. With [99, 102), GT:DP:GQ:PL and
// 0/0:30:45:0,45,600 the block gets three DPs of 30, three GQs of 45 and minPL 0, 45, 600. Other
// keys are passed over, and on false the block may be partly filled.
bool parseGQBlock(GQBlock& block, const char* format, const char* sample)
{
    std::vector<std::string> keys, values;
    auto splitColon = [](const char* s, std::vector<std::string>& out) {
        for (;;) {
            const char* e = std::strchr(s, ':');
            if (!e) {
                out.emplace_back(s);
                return;
            }
            out.emplace_back(s, (size_t)(e - s));
            s = e + 1;
        }
    };
    splitColon(format, keys);
    splitColon(sample, values);
    if (keys.size() != values.size() || block.end < block.start)
        return false;
    size_t n = block.end - block.start;
    bool dp = false, gq = false;
    int32_t gqValue = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == "DP") {
            int32_t v = 0;
            if (!formatInt(values[i], v))
                return false;
            block.DPs.assign(n, v);
            dp = true;
        } else if (keys[i] == "GQ") {
            if (!formatInt(values[i], gqValue))
                return false;
            block.GQs.assign(n, gqValue);
            gq = true;
        } else if (keys[i] == "PL") {
            block.minPL.clear();
            std::string_view rest(values[i]);
            for (;;) {
                const size_t comma = rest.find(',');
                int32_t v = 0;
                if (!formatInt(rest.substr(0, comma), v))
                    return false;
                block.minPL.push_back(v);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    if (!dp || !gq)
        return false;
    block.bases.assign(n, '.');
    // mergeGQBlock compares bandLow, so this block joins one whose bandLow equals its GQ.
    block.bandLow = block.bandHigh = gqValue;
    return true;
}

// Checks that can fail come before the first change to either block. With a at [100, 150) and b at
// [140, 200), equal bandLow values give one open block [100, 200) and an empty a; different ones
// leave a alone and cut b to [150, 200).
bool mergeGQBlock(GQBlock& a, GQBlock& b)
{
    const uint32_t sA = a.start, eA = a.end, sB = b.start, eB = b.end;
    // b ends before a begins, so a stays open. An empty b at 0 lands here whatever a holds.
    if (eB <= sA) {
        moveTo(a, b);
        return true;
    }
    // b ends inside a: a is trimmed to b's end and stays open, while b's own values are dropped.
    if (eB <= eA) {
        if (!sitesMatch(a))
            return false;
        size_t n = eB - sA;
        a.GQs.resize(n);
        a.DPs.resize(n);
        a.bases.resize(n);
        a.end = eB;
        moveTo(a, b);
        return true;
    }
    if (sB > eA)
        return true;
    if (!sitesMatch(b))
        return false;
    // Sites that both blocks cover keep a's values; b's first skip entries are left out, 10 in the
    // example above.
    size_t skip = eA - sB;
    if (a.bandLow == b.bandLow) {
        if (!sitesMatch(a) || a.minPL.size() != b.minPL.size())
            return false;
        a.GQs.insert(a.GQs.end(), b.GQs.begin() + (ptrdiff_t)skip, b.GQs.end());
        a.DPs.insert(a.DPs.end(), b.DPs.begin() + (ptrdiff_t)skip, b.DPs.end());
        a.bases.insert(a.bases.end(), b.bases.begin() + (ptrdiff_t)skip, b.bases.end());
        for (size_t i = 0; i < a.minPL.size(); ++i)
            a.minPL[i] = std::min(a.minPL[i], b.minPL[i]);
        a.end = eB;
        moveTo(a, b);
        return true;
    }
    size_t n = eB - eA;
    keepRange(b.GQs, skip, n);
    keepRange(b.DPs, skip, n);
    keepRange(b.bases, skip, n);
    b.start = eA;
    return true;
}

// Sorts block.DPs in place, so their site order is lost; GVCFWriter::writeBlock clears the block
// right afterwards.
void VariantContext::setRefBlock(GQBlock& block, const std::string& contig, const std::string& sample)
{
    clear();
    CHROM = contig;
    REF = Allele{block.bases.data(), block.bases.empty() ? 0 : 1, 0};
    POS = (int32_t)block.start;
    end = (int32_t)block.end;
    ALT.push_back(kNonRefAllele);
    // The exclusive 0-based end equals the inclusive 1-based END: sites [99, 102) give END 102.
    setInfo("END", (int32_t)block.end);
    std::sort(block.DPs.begin(), block.DPs.end());
    if (!block.DPs.empty()) {
        setFormat(sample, "MIN_DP", (int32_t)block.DPs.front());
        // An even count takes the upper middle value: 10, 20, 30, 40 gives 30.
        setFormat(sample, "DP", (int32_t)block.DPs[block.DPs.size() / 2]);
    }
    for (int32_t pl : block.minPL)
        setFormat(sample, "PL", pl);
    // Fewer than two PL values (never built by the engines): a haploid "0" and GQ 0.
    std::string gt = "0";
    // Three PL values give 0/0 and four give 0/0/0.
    for (size_t i = 2; i < block.minPL.size(); ++i)
        gt += "/0";
    FORMAT[sample]["GT"].push_back(gt);
    int32_t gq = 0;
    if (block.minPL.size() >= 2) {
        std::vector<int32_t> pl = block.minPL;
        // Just the two lowest values matter: 0, 45, 600 gives GQ 45, and 0, 120, 1800 is capped at
        // 99.
        std::partial_sort(pl.begin(), pl.begin() + 2, pl.end());
        gq = std::min(pl[1] - pl[0], 99);
    }
    setFormat(sample, "GQ", gq);
}
