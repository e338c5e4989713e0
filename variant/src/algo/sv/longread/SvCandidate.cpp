/*
 * Classifies, merges and serialises clustered structural-variant candidates. Two of them fold into
 * one by support-weighted averaging, and a candidate's kind and the reference stretch it needs are
 * worked out from its two ends and length alone. A candidate travels to text through appendLine
 * and back through parse, so the column order and number formats of the two must change together.
 * Parsing splits the text in place and fills the target field by field, so a target is usable only
 * after parse returns true.
 */
#include "algo/sv/longread/SvCandidate.h"

#include "algo/sv/longread/longread_internal.h"

#include "base/ParseUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Each numeric field is read whole as the writer prints it; a field that is
// not makes the line broken (brokenLine) under the field's name.
bool intField(const char* text, const char* name, int line, int32_t& out, std::string* broken)
{
    return wholeFieldInt(text, out) || brokenLine(broken, line, std::string(name) + " " + text);
}

bool doubleField(const char* text, const char* name, int line, double& out, std::string* broken)
{
    return parseWholeDouble(text, out) == 0 || brokenLine(broken, line, std::string(name) + " " + text);
}

// The writer prints coverage and ends as "%d" of their low 32 bits; reading
// them back the same way keeps write/read/write byte-identical.
template <typename T> bool int32Field(const char* text, const char* name, int line, T& out, std::string* broken)
{
    int32_t value = 0;
    if (!intField(text, name, line, value, broken))
        return false;
    // The cast undoes the printed wrap: a uint32_t end of 3000000000 is printed as -1294967296 and
    // becomes 3000000000 again here. A negative value widens to a large uint64_t coverage whose
    // low 32 bits still print the same.
    out = (T)value;
    return true;
}

} // namespace

// The caller's size stays untouched for SIG_LINK, so it needs a value beforehand if it is read
// regardless of kind. With ends at 1000 and 1100 on one contig and opposite orientations, len 150
// gives an insertion of 50 and len 20 a deletion of 80.
SvType SVCandidate::type(const SvSignatureKey& r, int32_t maxSvSize, int32_t& size)
{
    if (!r.isSplit)
        return SIG_LINK;
    size = maxSvSize;
    if (r.bnds[0].tid == r.bnds[1].tid && r.bnds[0].ori != r.bnds[1].ori) {
        const int32_t d = (int32_t)(r.bnds[1].pos - r.bnds[0].pos);
        if (d < r.len) {
            size = (int32_t)((uint32_t)r.len - (uint32_t)d);
            return SIG_INS;
        }
        // The limit applies to the distance between the ends, not to the resulting deletion size;
        // a longer span falls through as a breakend with size still at maxSvSize.
        if (d < maxSvSize) {
            size = (int32_t)((uint32_t)d - (uint32_t)r.len);
            return SIG_DEL;
        }
    }
    return SIG_BND;
}

void SVCandidate::merge(const SVCandidate& other)
{
    // The weight must be taken before cnt is summed below, and the two counts must not add up to
    // zero. Support 3 at position 1000 and support 1 at 1100 give w = 0.75 and a merged position
    // of 1025.
    const double w = (double)cnt / ((double)cnt + (double)other.cnt);
    for (int k = 0; k < 2; ++k) {
        lo[k] = std::min(lo[k], other.lo[k]);
        hi[k] = std::max(hi[k], other.hi[k]);
    }
    // Inserting into the map leaves an existing entry alone, so a read in both candidates keeps
    // this one's evidence, yet cnt still counts it twice.
    for (const auto& read : other.reads)
        reads.insert(read);
    cnt += other.cnt;
    for (int k = 0; k < 2; ++k)
        bnds[k].pos = (uint32_t)(int64_t)(bnds[k].pos * w + other.bnds[k].pos * (1 - w));
    len = (int32_t)(len * w + other.len * (1 - w));
}

void SVCandidate::region(int32_t& tid, uint32_t& first, uint32_t& last) const
{
    tid = bnds[0].tid;
    first = lo[0];
    last = hi[0];
    const int32_t d = (int32_t)(bnds[1].pos - bnds[0].pos);
    // A distance below len means an insertion, which keeps the joint range however far apart its
    // ends are. For a deletion of 100,000 or more the joint range would take in the whole deleted
    // stretch.
    if (isSplit && bnds[0].tid == bnds[1].tid && bnds[0].ori != bnds[1].ori && !(d >= len && d >= 100000)) {
        first = std::min(lo[0], lo[1]);
        last = std::max(hi[0], hi[1]);
    }
}

void SVCandidate::appendLine(std::string& text, const SvContigs& contigs) const
{
    appendSignatureKey(text, contigs, *this);
    // The leading tab follows the key, which fills columns 0 to 7; cnt is therefore column 8 and
    // the reads are column 16 in parse.
    appendf(text, "\t%d\t%d,%d\t%d,%d\t%d\t%d,%d\t%d,%d\t%f,%f,%f\t%d\t", cnt, (int32_t)lo[0], (int32_t)hi[0],
            (int32_t)lo[1], (int32_t)hi[1], (int32_t)cov_mid, (int32_t)cov_near[0], (int32_t)cov_far[0],
            (int32_t)cov_near[1], (int32_t)cov_far[1], var_pos0, var_pos1, var_svlen, status);
    if (reads.empty()) {
        text += '.';
        return;
    }
    bool first = true;
    for (const auto& [name, e] : reads) {
        if (!first)
            text += ',';
        first = false;
        appendf(text, "%s:%d:%d:%d:%d", name.c_str(), e.pos0, e.pos1, e.len, e.svlen);
    }
}

void SVCandidate::print(FILE* out, const SvContigs& contigs) const
{
    std::string text;
    appendLine(text, contigs);
    fputs(text.c_str(), out);
}

bool SVCandidate::parse(const std::map<std::string, uint32_t>& contigIndex, const std::vector<char*>& fields,
                        SVCandidate& c, int line, std::string* broken)
{
    // Splits one column at commas in place, leaving out with pointers into the field's own buffer.
    auto pieces = [&](char* field, size_t want, const std::string& what, std::vector<char*>& out) {
        out = splitLine(field, ',');
        return out.size() == want || brokenLine(broken, line, what + " length " + std::to_string(out.size()));
    };
    if (fields.size() < 17)
        return brokenLine(broken, line, "column size " + std::to_string(fields.size()));
    if (!parseSignatureFields(contigIndex, fields, c, line, broken))
        return false;
    if (!intField(fields[8], "cnt", line, c.cnt, broken))
        return false;
    std::vector<char*> p;
    for (int k = 0; k < 2; ++k)
        if (!pieces(fields[9 + (size_t)k], 2, "bnd_pos_tokens " + std::to_string(k), p) ||
            !int32Field(p[0], "bnd_pos", line, c.lo[k], broken) || !int32Field(p[1], "bnd_pos", line, c.hi[k], broken))
            return false;
    if (!int32Field(fields[11], "dp", line, c.cov_mid, broken))
        return false;
    for (int k = 0; k < 2; ++k)
        if (!pieces(fields[12 + (size_t)k], 2, "bnd_dp_tokens " + std::to_string(k), p) ||
            !int32Field(p[0], "bnd_dp", line, c.cov_near[k], broken) ||
            !int32Field(p[1], "bnd_dp", line, c.cov_far[k], broken))
            return false;
    if (!pieces(fields[14], 3, "var_tokens", p) || !doubleField(p[0], "var", line, c.var_pos0, broken) ||
        !doubleField(p[1], "var", line, c.var_pos1, broken) || !doubleField(p[2], "var", line, c.var_svlen, broken))
        return false;
    if (!intField(fields[15], "status", line, c.status, broken))
        return false;
    // A reused candidate would otherwise keep reads of an earlier line.
    c.reads.clear();
    if (strcmp(fields[16], ".") == 0)
        return true;
    for (char* item : splitLine(fields[16], ',')) {
        // The name is kept whole for the message: splitting cuts it at ':'.
        const std::string text = item;
        std::vector<char*> parts = splitLine(item, ':');
        // The writer writes a read name holding ':' or ',' (with a warning):
        // such an item is skipped with its line, the file is not broken.
        if (parts.size() != 5) {
            fprintf(stderr, "parse candidate %d failed due to reads item %s\n", line, text.c_str());
            return false;
        }
        SvReadEvidence e;
        if (!wholeFieldInt(parts[1], e.pos0) || !wholeFieldInt(parts[2], e.pos1) || !wholeFieldInt(parts[3], e.len) ||
            !wholeFieldInt(parts[4], e.svlen))
            return brokenLine(broken, line, "reads item " + text);
        c.reads[parts[0]] = e;
    }
    return true;
}

bool SVCandidate::parse(const std::map<std::string, uint32_t>& contigIndex, const char* line, size_t length,
                        SVCandidate& c, int lineNumber)
{
    // The copy gives the splitter a writable, terminated buffer, and it must outlive the field
    // pointers used in the call below.
    std::string text(line, length);
    if (text.empty() || text.back() != '\n') {
        fprintf(stderr, "Incomplete line (without EOL) for line %d %s\n", lineNumber, text.c_str());
        return false;
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return parse(contigIndex, splitLine(text.data(), '\t'), c, lineNumber);
}

// Candidates with equal keys are equivalent here even when their counts, ranges or reads differ.
bool operator<(const SVCandidate& a, const SVCandidate& b) { return keyLess(a, b); }
