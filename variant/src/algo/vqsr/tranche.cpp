/*
 * Computes truth-sensitivity tranches from scored sites and converts them to and from the tranches
 * file. On the writing side findTranches() sorts the data, lets TruthSensitivityMetric find the
 * score at which each level is reached, and counts the sites kept from there; formatTranches()
 * turns the result into text. On the reading side readTranches() checks each row and rebuilds the
 * objects. The column order is shared by formatTranches() and parseRow(), so the two must change
 * together.
 */
#include "algo/vqsr/tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/vqsr/VariantDatum.h"
#include "algo/vqsr/vqsr_internal.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileWriter.h"

using vqsr::site;

namespace {

// The position is the model number used by Tranche::model, modelName() and readTranches(), so
// entries must not be reordered.
const char* const kModelNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};

// Without transversions the ratio is 0, not infinity, which readTranches() would refuse when the
// file is read back.
double ratio(int transitions, int transversions)
{
    return transversions ? (double)transitions / transversions : 0.0;
}

bool byLevel(const std::unique_ptr<Tranche>& a, const std::unique_ptr<Tranche>& b)
{
    return a->targetTruthSensitivity < b->targetTruthSensitivity;
}

// One parsed line before its values are checked. The sensitivity column is only validated; Tranche
// works it out again from its two counts.
struct Row {
    double ts, knownTiTv, novelTiTv, minVQSLod, sensitivity;
    int numKnown, numNovel, accessible, calls;
    std::string filterName, model;
};

// One data line's eleven columns, each read whole (columns after them are
// ignored). False when any does not parse.
bool parseRow(const std::string& line, Row& row)
{
    std::vector<std::string> fields;
    split(line, ",", fields);
    if (fields.size() < 11)
        return false;
    auto real = [](const std::string& text, double& out) { return parseWholeDouble(text.c_str(), out) == 0; };
    auto integer = [](const std::string& text, int& out) {
        return parseWholeInt(text.c_str(), INT_MIN, INT_MAX, out) == 0;
    };
    // The name columns are bounded as the file format has them.
    if (fields[6].empty() || fields[6].size() > 255 || fields[7].empty() || fields[7].size() > 63)
        return false;
    row.filterName = fields[6];
    row.model = fields[7];
    // The indexes follow the header line of formatTranches(), with the two name columns, 6 and 7,
    // taken above. On failure row may be partly filled, so it must not be used then.
    return real(fields[0], row.ts) && integer(fields[1], row.numKnown) && integer(fields[2], row.numNovel) &&
           real(fields[3], row.knownTiTv) && real(fields[4], row.novelTiTv) && real(fields[5], row.minVQSLod) &&
           integer(fields[8], row.accessible) && integer(fields[9], row.calls) && real(fields[10], row.sensitivity);
}

} // namespace

Tranche::Tranche(double ts, double minVQSLod, int numKnown, double knownTiTv, int numNovel, double novelTiTv,
                 int accessibleTruthSites, int callsAtTruthSites, int model, const std::string& name)
    : name(name), targetTruthSensitivity(ts), minVQSLod(minVQSLod), knownTiTv(knownTiTv), novelTiTv(novelTiTv),
      numKnown(numKnown), numNovel(numNovel), model(model), accessibleTruthSites(accessibleTruthSites),
      callsAtTruthSites(callsAtTruthSites)
{
    // A NaN level fails this too, since both comparisons are then false.
    ALWAYS_ASSERT(ts >= 0.0 && ts <= 100.0);
}

double Tranche::truthSensitivity() const
{
    return accessibleTruthSites >= 1 ? (double)callsAtTruthSites / accessibleTruthSites : 0.0;
}

void TruthSensitivityMetric::calculateRunningMetric()
{
    const size_t n = data->size();
    runningMetric.assign(n, 0.0);
    int counter = 0;
    // Goes from the highest score down, so counter holds the truth sites at or after i. With four
    // data, truth at 1 and 3 and nTrueSites 2, the metric becomes 0, 0, 0.5, 0.5. It never falls
    // as i grows, provided nTrueSites is the number of truth sites in data; with 0 the division
    // gives NaN.
    for (size_t i = n; i-- > 0;) {
        if (site((*data)[i]).truth)
            ++counter;
        runningMetric[i] = 1 - (double)counter / nTrueSites;
    }
}

std::string modelName(int model)
{
    return model >= 0 && model <= 4 ? kModelNames[model] : "";
}

std::vector<std::unique_ptr<Tranche>> findTranches(const std::vector<Datum*>& data, const std::vector<double>& levels,
                                                   int model)
{
    // Copies the pointers only, so the caller's order stays as it is; the metric below holds the
    // address of this vector.
    std::vector<Datum*> sorted = data;
    // NaN scores go last, so the order stays a strict one.
    auto key = [](const Datum* d) { return std::isnan(d->lod) ? INFINITY : d->lod; };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Datum* a, const Datum* b) {
        if (key(a) != key(b))
            return key(a) < key(b);
        // A NaN score and a real infinity share the same key; this puts the infinity first.
        return std::isnan(b->lod) && !std::isnan(a->lod);
    });
    int nTrueSites = 0;
    for (const Datum* d : sorted)
        nTrueSites += site(d).truth ? 1 : 0;
    TruthSensitivityMetric metric(&sorted, nTrueSites);
    metric.calculateRunningMetric();
    std::vector<double> sortedLevels = levels;
    std::sort(sortedLevels.begin(), sortedLevels.end());

    std::vector<std::unique_ptr<Tranche>> out;
    for (double level : sortedLevels) {
        const double threshold = metric.getThreshold(level);
        size_t at = 0;
        // Finds the lowest-scoring datum that meets the threshold. For level 50 the threshold is
        // 0.5, and a metric of 0, 0, 0.5, 0.5 stops at index 2, keeping one of the two truth
        // sites; level 100 gives 0 and stops at index 0, keeping everything. The negated
        // comparison also steps over NaN, so data without truth sites yield no tranche.
        while (at < sorted.size() && !(metric.getRunningMetric((int)at) >= threshold))
            ++at;
        // Happens for level 0, threshold 1, when the highest-scoring datum is itself a truth site.
        if (at == sorted.size())
            continue;
        const double minVQSLod = sorted[at]->lod;
        int numKnown = 0, numNovel = 0, knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0, accessible = 0, calls = 0;
        for (const Datum* d : sorted) {
            const VariantDatum& v = site(d);
            // Tested by score, not by position, so data before index at that tie with the
            // threshold count as kept.
            const bool kept = v.lod >= minVQSLod;
            if (kept && v.known) {
                ++numKnown;
                if (v.snp)
                    ++(v.ti ? knownTi : knownTv);
            } else if (kept) {
                ++numNovel;
                ++(v.ti ? novelTi : novelTv);
            }
            if (v.truth) {
                // Counts truth sites whether kept or not; calls counts the kept ones, and their
                // quotient is the sensitivity really reached.
                ++accessible;
                calls += kept ? 1 : 0;
            }
        }
        // The name is a placeholder: formatTranches() builds the written name from the model and
        // the levels.
        out.push_back(std::make_unique<Tranche>(level, minVQSLod, numKnown, ratio(knownTi, knownTv), numNovel,
                                                ratio(novelTi, novelTv), accessible, calls, model, "anonymous"));
    }
    return out;
}

std::string formatTranches(const std::vector<std::unique_ptr<Tranche>>& tranches)
{
    // Sorts pointers instead of the tranches, so the caller's list, whichever way it is ordered,
    // is left alone.
    std::vector<const Tranche*> ordered;
    for (const auto& t : tranches)
        ordered.push_back(t.get());
    std::stable_sort(ordered.begin(), ordered.end(), [](const Tranche* a, const Tranche* b) {
        return a->targetTruthSensitivity < b->targetTruthSensitivity;
    });
    std::string text = "# Variant quality score tranches file\n";
    appendFormat(text, "# Version number %d\n", 5);
    text += "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
            "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
    // Each name starts at the level before it, which is why ascending order is needed. SNP levels
    // 90 and 99 become VQSRTrancheSNP0.00to90.00 and VQSRTrancheSNP90.00to99.00.
    double previous = 0;
    for (const Tranche* t : ordered) {
        const std::string model = modelName(t->model & 3);
        appendFormat(text, "%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n",
                     t->targetTruthSensitivity, t->numKnown, t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod,
                     model.c_str(), previous, t->targetTruthSensitivity, model.c_str(), t->accessibleTruthSites,
                     t->callsAtTruthSites, t->truthSensitivity());
        previous = t->targetTruthSensitivity;
    }
    return text;
}

void writeTranches(const std::vector<std::unique_ptr<Tranche>>& tranches, TextFileWriter& file)
{
    file.write(formatTranches(tranches));
}

std::vector<std::unique_ptr<Tranche>> readTranches(const char* path)
{
    const std::string shown = redactSecrets(path);
    std::unique_ptr<IOHandle> in(IOHandle::create(path, "r"));
    if (!in)
        throw InvalidArgument("cannot open file " + shown + ", " + std::strerror(errno));
    std::vector<std::unique_ptr<Tranche>> out;
    char* buffer = nullptr;
    size_t capacity = 0;
    // Frees the line buffer on every way out, including the throws in the loop. It refers to the
    // pointer itself because buffer is still null here and is set later by getline.
    struct Free {
        char*& p;
        ~Free() { std::free(p); }
    } release{buffer};
    for (size_t lineNumber = 1;; ++lineNumber) {
        const ssize_t got = in->getline(buffer, capacity);
        // End of file and a read failure both end the loop; in->error() after it tells them apart,
        // so a partly read file is not returned as a whole one.
        if (got <= 0)
            break;
        std::string line(buffer, (size_t)got);
        // Strips "\r" as well, so a file with Windows line ends does not carry one into its last
        // column.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // 22 is the length of "targetTruthSensitivity", the start of the column header line.
        if (line.empty() || line[0] == '#' || line.compare(0, 22, "targetTruthSensitivity") == 0)
            continue;
        Row row;
        if (!parseRow(line, row))
            throw InvalidArgument("Unsupported tranche file " + shown);
        // 0 stands for no match. The search covers 1 to 3 only, so NON_VARIANT and MNP are refused
        // although the table has them.
        int index = 0;
        for (int m = 1; m <= 3; ++m)
            if (strcasecmp(row.model.c_str(), kModelNames[m]) == 0)
                index = m;
        if (index == 0)
            throw InvalidArgument(
                formatText("Unsupported model=%s in tranche file %s", row.model.c_str(), shown.c_str()));
        // Written as a negated range so that NaN is refused as well, and refused here with a
        // message, before the assertion in the Tranche constructor could fail.
        if (!(row.ts >= 0.0 && row.ts <= 100.0))
            throw InvalidArgument(formatText(
                "Invalid targetTruthSensitivity %f: should be in range [0.0, 100.0] in tranch file %s", row.ts,
                shown.c_str()));
        // A NaN threshold fails every comparison: no record would pass.
        for (const auto& [column, value] : {std::pair<const char*, double>{"minVQSLod", row.minVQSLod},
                                            {"knownTiTv", row.knownTiTv},
                                            {"novelTiTv", row.novelTiTv},
                                            {"truthSensitivity", row.sensitivity}})
            if (!std::isfinite(value))
                throw InvalidArgument(formatText("Invalid %s %g in tranche file %s at line %zu", column, value,
                                                 shown.c_str(), lineNumber));
        out.push_back(std::make_unique<Tranche>(row.ts, row.minVQSLod, row.numKnown, row.knownTiTv, row.numNovel,
                                                row.novelTiTv, row.accessible, row.calls, index, "anonymous"));
        out.back()->name = row.filterName;
    }
    if (in->error())
        throw InvalidArgument("cannot read file " + shown + ", " + in->strerror());
    // chooseFilter() and filterHeaderLines() of VqsrModel rely on the descending order made here.
    // Because the stable ascending sort is reversed as a whole, rows of equal level come out in
    // the opposite of their file order: 90, 99a, 99b becomes 99b, 99a, 90.
    std::stable_sort(out.begin(), out.end(), byLevel);
    std::reverse(out.begin(), out.end());
    return out;
}
