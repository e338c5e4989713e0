// The model layer: model tables and their lookup, evaluation contexts, the
// fixed models and the prepared family.
#include "algo/umi/UmiModel.h"

#include "base/Assert.h"
#include "readdata/reads/Read.h"

#include <algorithm>

namespace UMI_MODEL {

// ---- ErrorModelGroup ----

ErrorModelGroup::~ErrorModelGroup() { clear(); }

// Only owned frees models; modelTable borrows the same pointers, so both are emptied together to
// leave no dangling entries.
void ErrorModelGroup::clear()
{
    for (ErrorModel* m : owned)
        delete m;
    owned.clear();
    modelTable.clear();
}

const ErrorModel* ErrorModelGroup::getErrorModel(const std::vector<std::vector<const ErrorModel*>>& modelTable,
                                                 int groupSize, int readflag)
{
    if (modelTable.empty())
        return nullptr;
    // A table with a single entry serves every family size and read class, so neither argument is
    // checked here.
    if (modelTable.size() == 1) {
        ALWAYS_ASSERT(modelTable[0].size() == 1u);
        return modelTable[0][0];
    }
    ALWAYS_ASSERT(readflag >= 0 && readflag <= 2);
    ALWAYS_ASSERT(modelTable.size() == 3);
    const std::vector<const ErrorModel*>& row = modelTable[(size_t)readflag];
    if (row.empty())
        return nullptr;
    // Slot k belongs to family size k + 2. With three slots, size 5 is clamped to slot 2 and size
    // 1 shares slot 0. An empty slot falls back to the next smaller size, never to a larger one.
    const int64_t last = (int64_t)row.size() - 1;
    for (int64_t k = std::clamp<int64_t>((int64_t)groupSize - 2, 0, last); k >= 0; --k)
        if (row[(size_t)k])
            return row[(size_t)k];
    return nullptr;
}

// ---- RepAwareErrorModel ----

void RepAwareErrorModel::initContext(int64_t windowStart, int64_t windowEnd)
{
    start = windowStart;
    end = windowEnd;
}

// The window is half-open, so windowEnd itself is outside. Null covers both a missing model and a
// position outside the window, and callers must test for it.
const double* RepAwareErrorModel::getObsProb(int a, int b, int64_t pos) const
{
    return em && pos >= start && pos < end ? em->getObsProb(a, b) : nullptr;
}

const double* RepAwareErrorModel::getDuplexObsProb(int a, int b, int c, int d, int64_t pos) const
{
    return em && pos >= start && pos < end ? em->getDuplexObsProb(a, b, c, d) : nullptr;
}

// Outside the window, or with nothing observed, values is left as it was, so the call has no
// effect on a running product.
void RepAwareErrorModel::applyObs(const std::vector<bq_t>& obs, int64_t pos, double* values) const
{
    if (em && !obs.empty() && pos >= start && pos < end)
        em->applyObs(obs, values);
}

void RepAwareErrorModel::applyDuplexObs(const std::vector<dbq_t>& obs, int64_t pos, double* values) const
{
    if (em && !obs.empty() && pos >= start && pos < end)
        em->applyDuplexObs(obs, values);
}

// One of the two lists may be null and is passed on as such; only when both are null is the model
// skipped.
void RepAwareErrorModel::applyAllObs(const std::vector<bq_t>* simplex, const std::vector<dbq_t>* duplex,
                                     int64_t pos, double* values) const
{
    if (em && (simplex || duplex) && pos >= start && pos < end)
        em->applyAllObs(simplex, duplex, values);
}

// ---- UMIErrorModel ----

UMIErrorModel::Datum::~Datum() = default;

UMIErrorModel::UMIErrorModel(const UmiModelParam& p, const char* n) : param(p), name(n ? n : "") {}

UMIErrorModel::~UMIErrorModel() { clearTrainingFamilies(); }

// The training operations live in UmiErrorModelTraining.cpp.

bool UMIErrorModel::isEmpty() const { return group.owned.empty(); }

// The caller owns the returned context, while its model still belongs to the group and dies when
// the group is cleared. No window is set here; initContext does that.
RepAwareErrorModel* UMIErrorModel::getContext(int groupSize, int readflag) const
{
    auto* context = new RepAwareErrorModel;
    context->em = getErrorModel(groupSize, readflag);
    context->dim = numStates();
    return context;
}

const ErrorModel* UMIErrorModel::getErrorModel(int groupSize, int readflag) const
{
    return ErrorModelGroup::getErrorModel(group.modelTable, groupSize, readflag);
}

const UmiModelParam* UMIErrorModel::getParam() const { return &param; }

void UMIErrorModel::accumAlleleCount(const RepAwareErrorModel*, const DatumWithReads*, LocusAlleleCount*) const {}

// Wraps a candidate that need not be in the model table. The window spans the family's consensus,
// so prepare must have set consensusLength first; a null datum gives the empty window [0, 0),
// where every look-up returns null.
RepAwareErrorModel* UMIErrorModel::makeContext(const ErrorModel* candidate, const DatumWithReads* datum) const
{
    auto* context = new RepAwareErrorModel;
    context->em = candidate;
    context->start = 0;
    context->end = datum ? datum->consensusLength : 0;
    context->dim = numStates();
    return context;
}

// Takes ownership of model and frees all earlier ones, which invalidates contexts still pointing
// at them. The 1 x 1 table makes getErrorModel return this model for any family. Passing a model
// the group already owns would delete it before it is installed.
void UMIErrorModel::installSingle(ErrorModel* model)
{
    group.clear();
    group.owned.push_back(model);
    group.modelTable.assign(1, std::vector<const ErrorModel*>{model});
}

// ---- the two plain classes ----

UMIBaseErrorModel::UMIBaseErrorModel(const UmiModelParam& p, const char* n) : UMIErrorModel(p, n) {}

int UMIBaseErrorModel::numStates() const { return 4; }

// Only params[0], the error rate, is used. The new model belongs to the caller until installSingle
// takes it.
ErrorModel* UMIBaseErrorModel::makeModel(const double* params, int n) const
{
    ALWAYS_ASSERT(n >= 1);
    auto* model = new SimpleBaseErrorModelWithLookupTable;
    model->init(0, false, params[0]);
    return model;
}

void UMIBaseErrorModel::setFixedModel(const double* params, int n)
{
    // Any count other than 1 selects the default rate, and params is then not read.
    const double rate = n == 1 ? params[0] : 1e-10;
    installSingle(makeModel(&rate, 1));
}

int UMIBaseErrorModel::trainMode() const { return param.err_model_train_mode; }

int64_t UMIBaseErrorModel::minTrainDataSize() const { return param.err_model_min_train_data_size; }

UMIIndelErrorModel::UMIIndelErrorModel(const UmiModelParam& p, const char* n) : UMIErrorModel(p, n) {}

// With a cutoff of 2 there are 2 * (2 + 1) = 6 states.
int UMIIndelErrorModel::numStates() const { return 2 * (param.indel_err_cutoff + 1); }

ErrorModel* UMIIndelErrorModel::makeModel(const double* params, int n) const
{
    ALWAYS_ASSERT(n >= 4);
    auto* model = new IndelErrorModel;
    // The four parameters are two pairs, passed to init as params[0..1] and params[2..3].
    model->init(params, params + 2, param.indel_err_cutoff, stateWeights);
    return model;
}

void UMIIndelErrorModel::setFixedModel(const double* params, int n)
{
    static const double kDefaults[4] = {1e-10, 0.25, 1e-10, 0.25};
    // The defaults replace the whole set unless exactly four values are given; a partial set is
    // not merged with them.
    installSingle(makeModel(n == 4 ? params : kDefaults, 4));
}

int UMIIndelErrorModel::trainMode() const { return param.indel_err_model_train_mode; }

int64_t UMIIndelErrorModel::minTrainDataSize() const { return param.indel_err_model_min_train_data_size; }

// ---- DatumWithReads ----

UMIErrorModel::DatumWithReads::DatumWithReads(const UmiModelParam* p, const ReadArray& r)
    : param(p), reads(r), readflag(familyReadFlag(r))
{
}

int UMIErrorModel::DatumWithReads::groupSize() const { return (int)reads.size(); }

int UMIErrorModel::DatumWithReads::readFlag() const { return readflag; }

// Derives the family's consensus alignment and its length. The steps depend on each other: the
// clips and the window must cover all reads before events are tallied, the tallies decide the
// consensus events, and those give the CIGAR.
UMIErrorModel::Datum* UMIErrorModel::DatumWithReads::prepare()
{
    // A positive length marks a family already prepared, so repeated calls cost nothing.
    if (consensusLength > 0)
        return this;
    clips.clear();
    for (const Read* read : reads) {
        int32_t leading = 0, trailing = 0;
        read->clipLengths(leading, trailing);
        // One entry per read, in read order, so that clips[i] belongs to reads[i].
        clips.emplace_back(leading, trailing);
        // Soft-clipped bases widen the window: a read at 100 with 5 leading clipped bases moves
        // start to 95.
        start = std::min(start, (int64_t)read->pos - leading);
        end = std::max(end, (int64_t)read->end + trailing);
    }
    std::vector<EventTally> tally;
    tally_read_events(reads, clips, start, end, tally, insertions);
    InsertionSet chosen;
    consensus_events(reads, tally, insertions, start, end, events, chosen);
    cigar.clear();
    build_consensus_cigar(events, chosen, start, end, cigar);
    // Only operations that consume read bases count: 50M2D48M1I gives 50 + 48 + 1 = 99, as the
    // deletion adds none.
    int64_t length = 0;
    for (uint32_t word : cigar)
        if (variant::cigarConsumesQuery(word & 0xf))
            length += word >> 4;
    consensusLength = (int32_t)length;
    return this;
}

}  // namespace UMI_MODEL
