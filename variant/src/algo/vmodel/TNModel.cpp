/*
 * Turns the calls of every input into labelled training rows and gathers the rows of the clones in
 * one master. The master compiles its feature lists in deserialize and sizes its row lists in
 * configure. Clones made after that share the compiled expressions, fill their own rows in
 * accumulate and give them up in done, for the master's merge to append. The expressions are plain
 * pointers that the master frees, so it must outlive its clones and must not deserialize again
 * while they are in use.
 */
#include "algo/vmodel/TNModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/VariantExpression.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfLine.h"

namespace {

using VcfLine::columnOrEmpty;

// -1 without an INFO entry "LABEL"; 0 for "LABEL=0"; 1 for any other value
// or none.
int infoLabel(const VCFCache::Event& ev)
{
    // Walks the entries between semicolons. In "DP=9;LABEL=0" the first entry has n = 4 and is
    // stepped over with its semicolon; the second has n = 7 and '0' at index 6, giving 0.
    // "LABEL=00" has n = 8 and gives 1, and "LABELS=0" fails the test for '=' at index 5.
    for (const char* p = columnOrEmpty(ev, 5); *p;) {
        const size_t n = std::strcspn(p, ";");
        if (n >= 5 && std::strncmp(p, "LABEL", 5) == 0 && (n == 5 || p[5] == '=')) {
            const bool zero = n == 7 && p[6] == '0';
            return zero ? 0 : 1;
        }
        p += n;
        if (*p)
            ++p;
    }
    return -1;
}

bool sameAlleles(const VCFCache::Event& a, const VCFCache::Event& b)
{
    return std::strcmp(columnOrEmpty(a, 1), columnOrEmpty(b, 1)) == 0 &&
           std::strcmp(columnOrEmpty(a, 2), columnOrEmpty(b, 2)) == 0;
}

} // namespace

TNModel::TNModel(ModelInputs* in) : inputs(in)
{
    // The order fixes the type index that collect and deserialize rely on: 0 for SNP, 1 for INDEL.
    variant_types = {VariantType{"SNP", {}}, VariantType{"INDEL", {}}};
}

// The number of row lists comes from the master, so configure must run before cloning; with no
// lists, collect drops the rows it builds.
TNModel::TNModel(ModelInputs* in, const TNModel& master)
    : inputs(in), expressions(master.expressions), rows(master.rows.size()), is_clone(true),
      is_train(master.is_train)
{
}

TNModel::~TNModel()
{
    if (!is_clone)
        deleteExpressions();
}

void TNModel::deleteExpressions()
{
    for (VariantExpression* e : expressions)
        delete e;
    expressions.clear();
}

void TNModel::init()
{
    ALWAYS_ASSERT(is_clone);
    ALWAYS_ASSERT(is_train);
}

void TNModel::accumulate(Locus, Locus)
{
    ALWAYS_ASSERT(is_clone);
    ALWAYS_ASSERT(is_train);
    for (size_t i = 0; i < inputs->inputs.size(); ++i)
        collect(i);
}

void TNModel::collect(size_t i)
{
    std::vector<const VCFCache::Event*> calls, truth;
    inputs->getEvents(i, calls, 0);
    if (calls.empty())
        return;
    const bool hasTruth = inputs->getEvents(i, truth, 1);
    std::vector<std::pair<int, const VCFCache::Event*>> all;
    all.reserve(calls.size() + truth.size());
    for (const VCFCache::Event* e : calls)
        all.emplace_back(0, e);
    for (const VCFCache::Event* e : truth)
        all.emplace_back(1, e);
    // At an equal span a truth record comes before the call it labels.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        if (a.second->pos != b.second->pos)
            return a.second->pos < b.second->pos;
        if (a.second->end != b.second->end)
            return a.second->end < b.second->end;
        // Kind 1 is truth and kind 0 a call, so the larger kind sorts first and lastTruth is
        // already set when the call at the same span is reached.
        return a.first > b.first;
    });
    const double weight = inputs->holdout ? -inputs->inputs[i].weight : inputs->inputs[i].weight;
    const VCFCache::Event* lastTruth = nullptr;
    std::vector<double> values;
    for (const auto& [kind, ev] : all) {
        if (kind == 1) {
            lastTruth = ev;
            continue;
        }
        int label;
        if (hasTruth) {
            // Spans are half-open: a call at 100-101 overlaps truth at 100-101 but not truth at
            // 101-102. With truth present, a call that fails the test is kept as label 0.
            label = lastTruth && ev->pos < lastTruth->end && ev->end > lastTruth->pos && sameAlleles(*ev, *lastTruth);
        } else {
            // Without truth the call must carry its own label; one with no LABEL entry yields no
            // row.
            label = infoLabel(*ev);
            if (label < 0)
                continue;
        }
        const int type =
            std::strlen(columnOrEmpty(*ev, 1)) == 1 && std::strlen(columnOrEmpty(*ev, 2)) == 1 ? 0 : 1;
        const size_t slot = i * 2 + (size_t)type;
        values.clear();
        // A type without features has a null slot, so its rows hold just the two trailing numbers.
        if (slot < expressions.size() && expressions[slot])
            expressions[slot]->evaluator->evaluate(*ev, values);
        Row row(values.begin(), values.end());
        // Packs label and start into one number: label 1 at position 1000 gives 256001, from which
        // both can be recovered.
        row.push_back((double)label + 256.0 * (double)ev->pos);
        row.push_back(weight);
        if ((size_t)type < rows.size())
            rows[(size_t)type].push_back(std::move(row));
    }
}

TNModel::Result* TNModel::done()
{
    ALWAYS_ASSERT(is_clone);
    ALWAYS_ASSERT(is_train);
    Result* r = new Result;
    r->rows.resize(rows.size());
    // Swapping hands the rows over without copying them and leaves the clone's lists empty.
    for (size_t t = 0; t < rows.size(); ++t)
        r->rows[t].swap(rows[t]);
    return r;
}

bool TNModel::configure(const std::string&)
{
    ALWAYS_ASSERT(!is_clone);
    is_train = true;
    rows.assign(variant_types.size(), {});
    return true;
}

void TNModel::merge(VariantModel::Result* result)
{
    ALWAYS_ASSERT(!is_clone);
    ALWAYS_ASSERT(is_train);
    Result* r = dynamic_cast<Result*>(result);
    if (!r)
        return;
    for (size_t t = 0; t < rows.size() && t < r->rows.size(); ++t)
        rows[t].insert(rows[t].end(), r->rows[t].begin(), r->rows[t].end());
}

bool TNModel::deserialize(const std::string&)
{
    ALWAYS_ASSERT(!is_clone);
    deleteExpressions();
    for (const ModelInput& in : inputs->inputs) {
        for (const VariantType& type : variant_types) {
            if (type.features.empty()) {
                // The null keeps the place, so that input * 2 + type still finds the right
                // expression for later types and inputs.
                expressions.push_back(nullptr);
                continue;
            }
            try {
                expressions.push_back(new VariantExpression(in.header, type.features));
            } catch (const RuntimeError& e) {
                throw RuntimeError(std::string(e.what()) + ". Please use Mirovane Kaltrin tumor/normal vcf as input.");
            }
        }
    }
    return true;
}

int TNModel::variantTypeOf(const VariantContext& record)
{
    return record.REF.length == 1 && !record.ALT.empty() && record.ALT[0].length == 1 ? SNP : INDEL;
}
