/*
 * Holds one branch-tree model per object and answers each lookup with it, whatever the family size
 * and read flag. The model arrives through setModel or load, both of which free the one held
 * before; while there is none, save writes nothing and contexts carry a null model. save and load
 * mirror each other: the class name goes first, then the model's own body. The two subclasses add
 * makeModel, which builds a model without installing it, and accumAlleleCount, which passes a
 * family's reads to the counting helpers.
 */
#include "algo/umi/UmiByBigDataModel.h"

#include "algo/umi/FamilyObs.h"
#include "algo/umi/UmiModel_internal.h"
#include "base/Assert.h"

namespace UMI_MODEL {

template <class Base, class Model>
ByBigDataModel<Base, Model>::ByBigDataModel(const UmiModelParam& p, const char* n) : Base(p, n)
{
}

template <class Base, class Model>
ByBigDataModel<Base, Model>::~ByBigDataModel() = default;

template <class Base, class Model>
bool ByBigDataModel<Base, Model>::isEmpty() const
{
    return !model_;
}

template <class Base, class Model>
void ByBigDataModel<Base, Model>::trainAll(thread_coop*)
{
}

template <class Base, class Model>
bool ByBigDataModel<Base, Model>::save(const char* path) const
{
    if (!model_)
        return false;
    const Model* model = model_.get();
    writeModelFile(path, this->name, [model](FILE* f) { return model->save(f); });
    return true;
}

template <class Base, class Model>
bool ByBigDataModel<Base, Model>::load(const char* path)
{
    ModelFile f = openModelFile(path);
    std::string buf;
    if (!readModelName(f.get(), kMaxNameField, buf))
        failModelLoad(path);
    const std::string& name = this->name;
    // A readable name of another class stops at this assertion, not with the load failure message
    // used for a bad name field or body.
    ALWAYS_ASSERT(name == buf);
    // The held model is replaced only once the new one has loaded.
    auto model = std::make_unique<Model>();
    if (!model->load(f.get()))
        failModelLoad(path);
    model_ = std::move(model);
    // The rates describe the fit that was handed to setModel; a loaded model brings none, so the
    // old ones must not stay beside it.
    modelledMu_.clear();
    return true;
}

template <class Base, class Model>
RepAwareErrorModel* ByBigDataModel<Base, Model>::getContext(int, int) const
{
    // The context only borrows the model, so it must not be used once setModel or load has
    // replaced that model.
    auto* context = new RepAwareErrorModel;
    context->em = model_.get();
    context->start = context->end = 0;
    // A loaded indel model may have another L than the parameters.
    context->dim = model_ ? model_->dim : this->numStates();
    return context;
}

template <class Base, class Model>
const ErrorModel* ByBigDataModel<Base, Model>::getErrorModel(int, int) const
{
    return model_.get();
}

template <class Base, class Model>
ErrorModel* ByBigDataModel<Base, Model>::trainOne(const std::deque<UMIErrorModel::Datum*>&, thread_coop*, double*)
{
    return nullptr;
}

template <class Base, class Model>
void ByBigDataModel<Base, Model>::setModel(Model* model, std::vector<double> modelledMu)
{
    model_.reset(model);
    modelledMu_ = std::move(modelledMu);
}

// The member definitions sit in this source file, so each pair needs its instantiation here,
// matching the extern template lines of the header.
template class ByBigDataModel<UMIBaseErrorModel, PCRAsBranchTreeBaseErrorModel>;
template class ByBigDataModel<UMIIndelErrorModel, PCRAsBranchTreeIndelErrorModel>;

UMIBaseErrorModelByBigData::UMIBaseErrorModelByBigData(const UmiModelParam& p, const char* n) : ByBigDataModel(p, n)
{
}

ErrorModel* UMIBaseErrorModelByBigData::makeModel(const double* params, int n) const
{
    auto* model = new PCRAsBranchTreeBaseErrorModel;
    model->initFromMu(0, params, n);
    return model;
}

void UMIBaseErrorModelByBigData::accumAlleleCount(const RepAwareErrorModel* context, const DatumWithReads* datum,
                                                  LocusAlleleCount* counts) const
{
    // A null context is allowed: plain, with only its state count set, takes its place.
    RepAwareErrorModel plain;
    plain.dim = numStates();
    accumBaseDatum(context ? *context : plain, param.err_model_train_min_base_qual, datum->reads, nullptr,
                   datum->clips, datum->start, datum->end, datum->consensusLength, datum->events, datum->cigar,
                   datum->insertions, nullptr, nullptr, counts, true);
}

UMIIndelErrorModelByBigData::UMIIndelErrorModelByBigData(const UmiModelParam& p, const char* n) : ByBigDataModel(p, n)
{
}

ErrorModel* UMIIndelErrorModelByBigData::makeModel(const double* params, int n) const
{
    // With K = 3 the caller passes n = 8: three deletion rates and their extension, then the same
    // for insertions.
    auto* model = new PCRAsBranchTreeIndelErrorModel;
    model->initFromMu(param.indel_err_cutoff, params, n);
    return model;
}

void UMIIndelErrorModelByBigData::accumAlleleCount(const RepAwareErrorModel* context, const DatumWithReads* datum,
                                                   LocusAlleleCount* counts) const
{
    // Same fallback as for bases, but no minimum base quality is passed on.
    RepAwareErrorModel plain;
    plain.dim = numStates();
    accumIndelDatum(context ? *context : plain, datum->reads, nullptr, datum->clips, datum->start, datum->end,
                    datum->consensusLength, datum->events, datum->cigar, datum->insertions, nullptr, nullptr, counts,
                    nullptr, nullptr, true);
}

}  // namespace UMI_MODEL
