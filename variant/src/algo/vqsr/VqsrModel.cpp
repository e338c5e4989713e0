/*
 * Scores the records of a callset against one recalibration model and turns each VQSLOD into a
 * FILTER value. Control runs from setParams() to load(), then clone() for each engine; per step,
 * fetchRecal() indexes the recal records and annotate() pairs them with the input records. The
 * pairing marks recal records as taken, so the input records of a step must arrive in order.
 * chooseFilter() and filterHeaderLines() read the same tranche list, which must stay in descending
 * order of level, so a change to the bands in one needs the same change in the other.
 */
#include "algo/vqsr/VqsrModel.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "algo/vqsr/VcfRecordEdit.h"
#include "algo/vqsr/tranche.h"
#include "base/ErrorFormat.h"
#include "base/NumberFormat.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// A number that fills the whole field (an overflow keeps its clamped value),
// with the leading blanks htslib's conversion takes in a Float.
bool wholeDouble(std::string_view text, double& out)
{
    return readWholeReal(text, -DBL_MAX, DBL_MAX, out, NumberRule::kLibrary) != NumberText::kMalformed;
}

// END: base-10 digits only, within 32 bits.
bool wholeEnd(std::string_view text, uint32_t& out)
{
    uint64_t v = 0;
    if (parseWholeUInt64(text, 10, v) != 0 || v > UINT32_MAX)
        return false;
    out = (uint32_t)v;
    return true;
}

} // namespace

VqsrModel::VqsrModel(const std::string& n) : name(n) {}

VqsrModel::~VqsrModel() = default;

bool VqsrModel::checkNumber(const std::string& owner, const std::string& key, const char* value,
                            std::string& problems, double& out)
{
    const char* n = owner.c_str();
    const char* k = key.c_str();
    // Parsed into a local, so out keeps its earlier value, such as kUnset, whenever the check
    // fails.
    double v = 0;
    // Whole decimal text, read once: the C conversion would take leading blanks and hexadecimal.
    const NumberText read = readWholeReal(value, -DBL_MAX, DBL_MAX, v);
    const bool number = isNumber(read, v, Underflow::kNonZero);
    // Sensitivity tells text that is no number from a number outside the range: "abc" is reported
    // as invalid, "101" as out of range. The cutoff has no range, so it knows just the first kind.
    if (key == "sensitivity") {
        if (read == NumberText::kMalformed || read == NumberText::kNan) {
            problems += formatError("%s: Invalid %s value %s\n", n, k, value);
            return false;
        }
        if (!number || v < 0 || v > 100) {
            problems += formatError("%s: %s val %s is out of range [%s, %s]\n", n, k, value, "0.000000",
                                    "100.000000");
            return false;
        }
    } else if (!number) {
        problems += formatError("%s: Invalid %s value %s\n", n, k, value);
        return false;
    }
    out = v;
    return true;
}

bool VqsrModel::setParams(const std::map<std::string, std::string>& given, std::string& problems)
{
    params = given;
    const char* n = name.c_str();
    bool ok = true;
    for (const auto& [key, value] : given) {
        const char* k = key.c_str();
        const char* v = value.c_str();
        if (key == "var_type") {
            // The values combine as bits: BOTH (3) is SNP (1) and INDEL (2) together.
            if (strcasecmp(v, "SNP") == 0)
                varType = 1;
            else if (strcasecmp(v, "INDEL") == 0)
                varType = 2;
            else if (strcasecmp(v, "BOTH") == 0)
                varType = 3;
            else {
                problems += formatError("%s: Invalid %s value %s\n", n, k, v);
                ok = false;
            }
        } else if (key == "recal") {
            recalPath = value;
        } else if (key == "tranches_file") {
            tranchesPath = value;
        } else if (key == "sensitivity") {
            // The check stands left of && so that it still runs, and reports its own problem,
            // after an earlier parameter has already failed.
            ok = checkNumber(name, key, v, problems, sensitivity) && ok;
        } else if (key == "vqslod_cutoff") {
            ok = checkNumber(name, key, v, problems, vqslodCutoff) && ok;
        } else {
            problems += formatError("%s: Unknown param %s\n", n, k);
            ok = false;
        }
    }
    for (const char* required : {"recal", "var_type", "tranches_file"}) {
        auto it = given.find(required);
        // An empty recal path would leave the engines without a recal reader.
        if (it == given.end() || (it->first == "recal" && it->second.empty())) {
            problems += formatError("%s: Missing param %s\n", n, required);
            ok = false;
        }
    }
    return ok;
}

bool VqsrModel::load()
{
    bool ok = true;
    // A sensitivity that passed checkNumber lies in 0 to 100 and kUnset is far below zero, so >= 0
    // means that it was given.
    if (sensitivity >= 0 && vqslodCutoff != kUnset) {
        std::fprintf(stderr, lookupErrorFormat("%s: Cannot set both --sensitivity and --vqslod_cutoff\n"),
                     name.c_str());
        // Loading goes on after this message, so errors in the tranches file still surface; the
        // false result is returned at the end.
        ok = false;
    } else if (sensitivity == kUnset && vqslodCutoff == kUnset) {
        // With a sensitivity given, the cutoff stays kUnset. If no tranche is then kept,
        // chooseFilter falls back to that cutoff, which no score is below, and gives PASS.
        vqslodCutoff = 0.0;
    }
    std::vector<std::unique_ptr<Tranche>> read = readTranches(tranchesPath.c_str());
    const std::string shown = redactSecrets(tranchesPath);
    if (read.empty())
        std::fprintf(stderr, "Warning: no tranche in the tranches file %s\n", shown.c_str());
    tranches.clear();
    // An unset sensitivity is the lowest double, so it keeps every tranche. With 99 given, levels
    // 100, 99.9, 99 and 90 shrink to the first three, still in descending order.
    for (auto& t : read)
        if (t->targetTruthSensitivity >= sensitivity)
            tranches.push_back(std::move(t));
    // Moving the pointers out leaves the size of read as it was, so this still tells a file
    // without tranches, warned of above, from one whose levels all lie below the sensitivity.
    if (!read.empty() && tranches.empty())
        std::fprintf(stderr, "Warning: no tranche in the tranches file %s\n", shown.c_str());
    if (!recalPath.empty())
        recalCache = std::make_unique<VCFCache>(recalPath, GenomeIndex::Param{"vcf"});
    return ok;
}

// Tranches and the recal reader are copied as objects of their own. recalRecords is a list of
// pointers, so the clone refers to the source's events until its own fetchRecal() or
// setRecalRecords() replaces them.
std::unique_ptr<VqsrModel> VqsrModel::clone() const
{
    auto copy = std::make_unique<VqsrModel>(name);
    copy->params = params;
    copy->varType = varType;
    copy->recalPath = recalPath;
    copy->tranchesPath = tranchesPath;
    copy->sensitivity = sensitivity;
    copy->vqslodCutoff = vqslodCutoff;
    for (const auto& t : tranches)
        copy->tranches.push_back(std::make_unique<Tranche>(*t));
    if (recalCache)
        copy->recalCache = std::make_unique<VCFCache>(*recalCache);
    copy->recalRecords = recalRecords;
    copy->recalIndex = recalIndex;
    copy->recalTaken = recalTaken;
    return copy;
}

// The records are borrowed from recalCache, not owned. Without a cache the empty list is still
// passed on, which clears the records and marks of the step before.
void VqsrModel::fetchRecal(const char* contig, Locus begin, Locus end)
{
    std::vector<const VcfEvent*> records;
    if (recalCache) {
        recalCache->seekContig(contig);
        recalCache->setWindow(begin, end);
        recalCache->getEvents(begin, end, records);
    }
    setRecalRecords(std::move(records));
}

void VqsrModel::setRecalRecords(std::vector<const VcfEvent*> records)
{
    recalRecords = std::move(records);
    recalIndex.clear();
    for (uint32_t i = 0; i < (uint32_t)recalRecords.size(); ++i)
        recalIndex.emplace_back(recalRecords[i]->pos, i);
    // The sort compares starts only and must be stable: annotate() hands out records of equal
    // start in this order, which has to remain the file's.
    std::stable_sort(recalIndex.begin(), recalIndex.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The marks follow recalRecords, not the sorted index, hence the lookups through it->second in
    // annotate().
    recalTaken.assign(recalRecords.size(), false);
}

void VqsrModel::annotate(VcfRecordEdit& record)
{
    const uint32_t start = record.event->pos;
    // Finds the first index entry of this start; the loop then walks through the entries sharing
    // it. If none has the start, the loop body does not run.
    auto first = std::lower_bound(recalIndex.begin(), recalIndex.end(), start,
                                  [](const auto& entry, uint32_t s) { return entry.first < s; });
    std::map<std::string_view, std::string_view> entries;
    for (auto it = first; it != recalIndex.end() && it->first == start; ++it) {
        if (recalTaken[it->second])
            continue;
        const VcfEvent& candidate = *recalRecords[it->second];
        // The views point into the candidate's own text, so they are dropped before the next
        // candidate is read, and turned into strings when they go into the record.
        entries.clear();
        VcfFieldIter field;
        for (int more = field.init(candidate, -1); more > 0; more = field.next())
            entries[std::string_view(field.key, (size_t)field.keyLength)] =
                field.value ? std::string_view(field.value, (size_t)field.valueLength) : std::string_view();
        auto end = entries.find("END");
        auto lod = entries.find("VQSLOD");
        uint32_t recalEnd = 0;
        double ignored = 0;
        // A candidate that fails one of these tests is left unmarked, so a later input record can
        // still take it. Two input records with the same start and end show the effect of the
        // marks: the first takes the first fitting candidate, the second finds that one taken and
        // gets the next.
        if (end == entries.end() || !wholeEnd(end->second, recalEnd) || recalEnd != record.event->end ||
            lod == entries.end() || !wholeDouble(lod->second, ignored))
            continue;
        // try_emplace leaves existing keys alone, so a VQSLOD the input record already carries is
        // kept and is the one that decides the filter below.
        for (const auto& [key, value] : entries)
            record.info.try_emplace(std::string(key), value);
        record.info.erase("END");
        recalTaken[it->second] = true;
        break;
    }
    // Looked up in the record, not in the candidate: a record without a partner is still filtered
    // by a VQSLOD of its own, and one without any VQSLOD keeps its filters.
    auto lod = record.info.find("VQSLOD");
    double x = 0;
    if (lod != record.info.end() && wholeDouble(lod->second, x))
        record.addFilter(chooseFilter(x));
}

std::string VqsrModel::chooseFilter(double x) const
{
    // The comparison is strict, so a score equal to the cutoff passes: with cutoff 0, a score of 0
    // gives PASS and -0.1 gives LOW_VQSLOD.
    if (sensitivity == kUnset || tranches.empty())
        return vqslodCutoff > x ? "LOW_VQSLOD" : "PASS";
    const size_t n = tranches.size();
    // The last tranche has the lowest level kept, and so normally the highest threshold; reaching
    // it is a pass.
    if (x >= tranches[n - 1]->minVQSLod)
        return "PASS";
    std::string value;
    // Walks from the strictest remaining band to the loosest. With thresholds -5, 0 and 3 for
    // tranches 0 to 2, a score of 4 passes above, 1 gets the name of tranche 1, -2 that of tranche
    // 0, and -9 that of tranche 0 with "+". With a single tranche the loop does not run, so a
    // score below it gets the "+" name.
    for (size_t k = n - 1; k-- > 0;)
        if (tranches[k]->minVQSLod <= x) {
            value = tranches[k]->name;
            break;
        }
    return value.empty() ? tranches[0]->name + "+" : value;
}

std::vector<std::string> VqsrModel::filterHeaderLines() const
{
    std::vector<std::string> lines;
    if (sensitivity != kUnset) {
        // Stops one short of the end because the last tranche's name is never given: scores from
        // its threshold on are PASS. Three tranches thus yield two band lines and the "+" line
        // below.
        for (size_t i = 0; i + 1 < tranches.size(); ++i) {
            const Tranche& t = *tranches[i];
            lines.push_back(formatText(
                "##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at VQS Lod: %f <= x < "
                "%f\">\n",
                t.name.c_str(), modelName(t.model).c_str(), t.minVQSLod, tranches[i + 1]->minVQSLod));
        }
        if (!tranches.empty()) {
            const Tranche& t = *tranches[0];
            lines.push_back(
                formatText("##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model at VQS Lod "
                           "< %f\">\n",
                           t.name.c_str(), modelName(t.model).c_str(), t.minVQSLod));
        }
    } else {
        lines.push_back(formatText("##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n", vqslodCutoff));
    }
    lines.push_back("##FILTER=<ID=PASS,Description=\"Passed all filters\">\n");
    return lines;
}
