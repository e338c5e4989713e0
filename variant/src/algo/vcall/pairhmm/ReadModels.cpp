/*
 * Turns a read into per-position gap and base qualities for a PairHMM engine, then corrects the
 * likelihoods that come back. A caller sizes the engine's scratch with bufferSize, calls loadRead
 * once per read, has the engine score the haplotypes, and passes the finished row to
 * adjustLikelihoods. One model derives gap-open quality from homopolymer length and leaves the row
 * alone; another caps qualities by repeat context and bounds the row; the third picks one of two
 * such models by the read's sample. Loading writes only to the engine's scratch, so a const model
 * can serve several threads, while setParam changes fields and must come before.
 */
#include "algo/vcall/pairhmm/ReadModels.h"

#include "base/NumberFormat.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using ParamMap = std::map<std::string, double>;

// Run lengths index the table directly, so runs of 19 bases or more share its last entry.
constexpr int32_t kRunTableSize = 20;
constexpr int32_t kMaxUnit = 8;
constexpr uint8_t kMinGapQual = 6;
constexpr uint8_t kLowBaseQual = 6;

// Returns false in every case, so a caller can report and fail in one return statement.
bool reject(const char* key, const char* problem, double value)
{
    std::fprintf(stderr, "%s\n", formatText("PairHMM param %s value %f %s", key, value, problem).c_str());
    return false;
}

// The key's value when the map has it and it is a number; false, after the
// message, for NaN.
bool valueOf(const ParamMap& params, const char* key, bool& ok, double& v)
{
    auto it = params.find(key);
    if (it == params.end())
        return false;
    v = it->second;
    ok = !std::isnan(v) || reject(key, "is not a number", v);
    return ok;
}

// An integer key within [lo, hi]: the value rounded half away from zero
// when it is within 1e-9 of an integer.
template <class I>
bool applyInteger(const ParamMap& params, const char* key, double lo, double hi, I& field)
{
    // A missing key leaves ok true and the field untouched, which counts as success; only a value
    // that is present and unusable gives false.
    bool ok = true;
    double v;
    if (!valueOf(params, key, ok, v))
        return ok;
    double r = std::round(v);
    if (std::fabs(r - v) > 1e-9)
        return reject(key, "is not an integer", v);
    // Infinity gets past the rounding test, because infinity minus itself is NaN and compares
    // false, and is stopped here. The range check must come before the cast, which is undefined
    // for values the field cannot hold.
    if (r < lo || r > hi)
        return reject(key, "is out of range", r);
    field = static_cast<I>(r);
    return true;
}

bool applyByte(const ParamMap& params, const char* key, uint8_t& field)
{
    return applyInteger(params, key, 0, 255, field);
}

bool applyInt32(const ParamMap& params, const char* key, int32_t& field)
{
    return applyInteger(params, key, -2147483648.0, 2147483647.0, field);
}

bool applyReal(const ParamMap& params, const char* key, double& field)
{
    bool ok = true;
    double v;
    if (!valueOf(params, key, ok, v))
        return ok;
    // An infinite setting could turn later arithmetic into NaN: in adjustLikelihoods, zero allowed
    // errors times an infinite log10QualPerBase would do so.
    if (std::isinf(v))
        return reject(key, "is out of range", v);
    field = v;
    return true;
}

void writeQualityText(const uint8_t* quals, int32_t L)
{
    for (int32_t i = 0; i < L; ++i)
        std::fputc(quals[i] + 33, stderr);
}

// "<name>\t<start + 1>-<end>\t<bases>\t<quals + 33>\t<BI>\t<BD>\n".
void writeReadLine(const ReadClip& clip, int32_t L, const uint8_t* bases, const uint8_t* quals, const char* ins,
                   const char* del)
{
    std::fprintf(stderr, "%s\t%u-%u\t", clip.read->qname ? clip.read->qname : "", clip.refStart + 1, clip.refEnd);
    // The pointers are null when L is not positive, so they are not touched then; the three tabs
    // keep the column count the same. The texts are written by length because the scratch copies
    // have no terminator.
    if (L > 0) {
        std::fwrite(bases, 1, size_t(L), stderr);
        std::fputc('\t', stderr);
        writeQualityText(quals, L);
        std::fputc('\t', stderr);
        std::fwrite(ins, 1, size_t(L), stderr);
        std::fputc('\t', stderr);
        std::fwrite(del, 1, size_t(L), stderr);
    } else {
        std::fputs("\t\t\t", stderr);
    }
    std::fputc('\n', stderr);
}

// Removes the 33 offset of quality text and keeps seven bits, the 0..127 that setReadBase accepts:
// 'I' (73) gives 40.
inline uint8_t phred(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) - 33) & 0x7F; }

}  // namespace

// ---- IndelModel ----

IndelModel::IndelModel(IndelGapPenalty gaps) : indelGOP(gaps.gop), indelGCP(gaps.gcp) { buildRunLengthTable(); }

void IndelModel::buildRunLengthTable()
{
    // Runs of up to three bases keep the full gap-open quality. Each further base takes off one,
    // down to 30: with 45, a run of 4 gets 44, a run of 10 gets 38, and 18 or more get 30.
    gopByRunLength.assign(kRunTableSize, indelGOP);
    for (int32_t k = 4; k < kRunTableSize; ++k)
        gopByRunLength[k] = static_cast<uint8_t>(std::max(int32_t(indelGOP) - (k - 3), 30));
}

bool IndelModel::setParam(const ParamMap& params)
{
    // Parsed into a copy so that a change can be detected: the table is derived from indelGOP and
    // has to be rebuilt with it.
    uint8_t gop = indelGOP;
    bool ok = applyByte(params, "indelGOP", gop);
    // The call stands before "&& ok" so that it still runs after an earlier rejection.
    ok = applyByte(params, "indelGCP", indelGCP) && ok;
    if (gop != indelGOP) {
        indelGOP = gop;
        buildRunLengthTable();
    }
    return ok;
}

size_t IndelModel::bufferSize(int32_t n) const { return size_t(std::max(n, 0)); }

int32_t IndelModel::loadRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const
{
    const int32_t L = clip.readEnd - clip.readStart;
    Read& read = *clip.read;
    if (L <= 0) {
        if (debug)
            writeReadLine(clip, L, nullptr, nullptr, nullptr, nullptr);
        return L;
    }
    const uint8_t* bases = read.getBases() + clip.readStart;
    const uint8_t* quals = read.getQuals() + clip.readStart;
    const char* bi = read.getBI();
    const char* bd = read.getBD();
    const char* ins;
    const char* del;
    // The read's own gap qualities are used only when both strings exist; with just one, both are
    // replaced by the run-length values.
    if (bi && bd) {
        ins = bi + clip.readStart;
        del = bd + clip.readStart;
    } else {
        // Needs L bytes of scratch, which bufferSize provides if the engine was initialised for at
        // least this length.
        char* gop = reinterpret_cast<char*>(engine.scratch());
        for (int32_t start = 0; start < L;) {
            int32_t end = start + 1;
            while (end < L && bases[end] == bases[start])
                ++end;
            // Every base of a run gets the same value, stored with the 33 offset so that the loop
            // below decodes it like BI and BD text. With the default 45, "AAAAA" gets 43 at all
            // five positions.
            char c = static_cast<char>(gopByRunLength[std::min(end - start, kRunTableSize - 1)] + 33);
            std::fill(gop + start, gop + end, c);
            start = end;
        }
        ins = del = gop;
    }
    for (int32_t i = 0; i < L; ++i)
        engine.setReadBase(L, i, quals[i] & 0x7F, phred(ins[i]), phred(del[i]), indelGCP & 0x7F);
    if (debug)
        writeReadLine(clip, L, bases, quals, ins, del);
    return L;
}

void IndelModel::adjustLikelihoods(const ReadClip&, double*, int32_t, int32_t) const {}

// ---- HaploModel ----

HaploModel::HaploModel() = default;
HaploModel::~HaploModel() = default;
HaploModel::HaploModel(HaploModel&&) noexcept = default;
HaploModel& HaploModel::operator=(HaploModel&&) noexcept = default;

bool HaploModel::setParam(const ParamMap& params)
{
    bool ok = applyByte(params, "insQualCap", insQualCap);
    ok = applyByte(params, "delQualCap", delQualCap) && ok;
    ok = applyByte(params, "constantGCP", constantGCP) && ok;
    ok = applyByte(params, "mapQualCap", mapQualCap) && ok;
    ok = applyByte(params, "baseQualThresh", baseQualThresh) && ok;
    ok = applyReal(params, "log10MismapRate", log10MismapRate) && ok;
    ok = applyReal(params, "maxErrorRatePerBase", maxErrorRatePerBase) && ok;
    ok = applyReal(params, "maxErrorsForRead", maxErrorsForRead) && ok;
    ok = applyReal(params, "log10QualPerBase", log10QualPerBase) && ok;
    ok = applyInt32(params, "filterPoorlyModeledRead", filterPoorlyModeledRead) && ok;
    ok = applyInt32(params, "useSymmetricalCap", useSymmetricalCap) && ok;
    return ok;
}

// Per base, four bytes for the bases, base qualities and two gap quality texts, plus one repeat
// record. loadRead lays out its scratch in this order, so the two must change together.
size_t HaploModel::bufferSize(int32_t n) const { return size_t(std::max(n, 0)) * (4 + sizeof(RepeatContext)); }

// Runs of period u: a position q continues one when S[q] == S[q + u]. Whole
// copies of the unit at i + 1 are 1 + (run from i + 1) / u; copies ending at
// i are (run ending at i) / u.
void findRepeatContexts(const uint8_t* S, int32_t L, RepeatContext* out)
{
    int32_t run[kMaxUnit + 1] = {};
    // Going down from the end lets run[u] grow from its value at p + 1, so the work stays linear
    // in L. The last position has no following base and out[L - 1] is never written.
    for (int32_t p = L - 1; p >= 1; --p) {
        for (int32_t u = 1; u <= kMaxUnit; ++u)
            run[u] = p + u < L && S[p] == S[p + u] ? run[u] + 1 : 0;
        const int32_t i = p - 1;
        const int32_t maxUnit = std::min(kMaxUnit, L - 1 - i);
        out[i] = RepeatContext{1, 1};
        // The shortest unit with two whole copies wins, so "AAAA" counts as four copies of "A" and
        // not two of "AA". Without a repeat the record stays at unit 1, count 1.
        for (int32_t u = 1; u <= maxUnit; ++u) {
            int32_t copies = 1 + run[u] / u;
            if (copies >= 2) {
                out[i] = RepeatContext{u, copies};
                break;
            }
        }
    }
    int32_t back[kMaxUnit + 1] = {};
    for (int32_t i = 0; i + 1 < L; ++i) {
        for (int32_t u = 1; u <= kMaxUnit; ++u)
            back[u] = i + u < L && S[i] == S[i + u] ? back[u] + 1 : 0;
        // Adds the copies that end at i, so the count covers the repeat on both sides. In
        // "GATATAT" at i = 2, two copies of "AT" follow and one ends there, giving 3.
        out[i].count += back[out[i].unitLength] / out[i].unitLength;
    }
}

int32_t HaploModel::loadRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const
{
    int32_t start, end;
    clip.paddedRange(start, end);
    const int32_t L = end - start;
    if (L <= 0) {
        if (debug)
            writeReadLine(clip, L, nullptr, nullptr, nullptr, nullptr);
        return L;
    }
    uint8_t* scratch = engine.scratch();
    const uint8_t* bases = ReadClip::getBases(scratch, clip);
    const uint8_t* quals = ReadClip::getQuals(scratch + L, clip);
    const char* ins = ReadClip::getBIQuals(reinterpret_cast<char*>(scratch + 2 * L), clip);
    const char* del = ReadClip::getBDQuals(reinterpret_cast<char*>(scratch + 3 * L), clip);
    RepeatContext* repeats = reinterpret_cast<RepeatContext*>(scratch + 4 * size_t(L));
    if (indelQualModel)
        findRepeatContexts(bases, L, repeats);
    // A nonzero mapQualCap replaces the read's mapping quality as the limit on base qualities; it
    // is not combined with it.
    const uint8_t mq = mapQualCap ? mapQualCap : clip.read->qual;
    for (int32_t i = 0; i < L; ++i) {
        uint8_t q = quals[i] & 0x7F;
        uint8_t iq = phred(ins[i]);
        uint8_t dq = phred(del[i]);
        // The last base is left out because findRepeatContexts gives it no record.
        if (indelQualModel && i < L - 1)
            indelQualModel->capQuals(bases + i + 1, repeats[i].unitLength, repeats[i].count, iq, dq);
        // The minimum is applied last, so it wins even over a cap set below 6.
        iq = std::max(std::min(iq, insQualCap), kMinGapQual);
        dq = std::max(std::min(dq, delQualCap), kMinGapQual);
        uint8_t bq = std::min(q, mq);
        // Tested after the mapping quality limit, so a read whose limit is below the threshold has
        // all its bases set to 6.
        if (bq < baseQualThresh)
            bq = kLowBaseQual;
        engine.setReadBase(L, i, bq, iq, dq, constantGCP & 0x7F);
    }
    // Prints the qualities as read, before the caps and limits above.
    if (debug)
        writeReadLine(clip, L, bases, quals, ins, del);
    return L;
}

void HaploModel::adjustLikelihoods(const ReadClip& clip, double* row, int32_t n, int32_t ref) const
{
    const int32_t L = clip.read->len;
    // The lowest log10 likelihood still accepted for a read. With 120 bases, a rate of 0.02, at
    // most 2 errors and -4 per error, ceil(2.4) = 3 is cut to 2 and the threshold is -8.
    const double threshold = std::min(std::ceil(L * maxErrorRatePerBase), maxErrorsForRead) * log10QualPerBase;
    double best = -std::numeric_limits<double>::infinity();
    for (int32_t h = 0; h < n; ++h)
        if ((h != ref || useSymmetricalCap) && !std::isnan(row[h]))
            best = std::max(best, row[h]);
    // No haplotype may fall further below the best than the mismapping rate allows: best -5 and
    // rate -4.5 raise -20 to -9.5. If no column qualified, best is minus infinity and nothing is
    // raised. NaN entries compare false and stay.
    const double floor = best + log10MismapRate;
    for (int32_t h = 0; h < n; ++h)
        if (row[h] < floor)
            row[h] = floor;
    // The reference joins only now: it may save a read from the filter, but without
    // useSymmetricalCap it must not raise the floor.
    if (ref >= 0 && ref < n && !std::isnan(row[ref]))
        best = std::max(best, row[ref]);
    if (threshold > best && filterPoorlyModeledRead)
        row[0] = std::numeric_limits<double>::quiet_NaN();
}

// ---- TumorNormalModel ----

TumorNormalModel::TumorNormalModel(int32_t normal, HaploModel tumor, HaploModel normalSide)
    : normalSample(normal), tumorModel(std::move(tumor)), normalModel(std::move(normalSide))
{
}

bool TumorNormalModel::setParam(const ParamMap& params)
{
    static const std::string kTumor = "tumor:", kNormal = "normal:";
    ParamMap tumor, normal;
    // Prefixes are stripped, so both sides see plain HaploModel keys; a key without a prefix goes
    // to both.
    for (const auto& [key, value] : params) {
        if (key.compare(0, kTumor.size(), kTumor) == 0) {
            tumor[key.substr(kTumor.size())] = value;
        } else if (key.compare(0, kNormal.size(), kNormal) == 0) {
            normal[key.substr(kNormal.size())] = value;
        } else {
            tumor[key] = value;
            normal[key] = value;
        }
    }
    if (!tumorModel.setParam(tumor))
        return false;
    return normalModel.setParam(normal);
}

// The size depends on the read length alone, so one side's answer holds for both.
size_t TumorNormalModel::bufferSize(int32_t n) const { return tumorModel.bufferSize(n); }

const HaploModel& TumorNormalModel::sideOf(const ReadClip& clip) const
{
    const ReadGroup* group = clip.read->readGroup;
    // Reads without a group, or from any other sample, are treated as tumor. Loading and adjusting
    // both choose through here, so a read meets the same settings in both steps.
    return group && group->sampleIndex == normalSample ? normalModel : tumorModel;
}

int32_t TumorNormalModel::loadRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const
{
    return sideOf(clip).loadRead(clip, engine, debug);
}

void TumorNormalModel::adjustLikelihoods(const ReadClip& clip, double* row, int32_t n, int32_t ref) const
{
    sideOf(clip).adjustLikelihoods(clip, row, n, ref);
}
