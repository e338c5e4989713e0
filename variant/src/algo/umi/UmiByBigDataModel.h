// Error models fitted in one step from locus allele counts: each holds one
// PCR branch-tree model and hands it out for every family size and read
// flag. calc_mu_base and calc_mu_indel fit them; their model file is the
// class name followed by the branch-tree model's body.
#pragma once

#include "algo/umi/UmiBranchTreeModel.h"
#include "algo/umi/UmiModel.h"

#include <memory>
#include <vector>

namespace UMI_MODEL {

inline constexpr const char* kBaseBigDataName = "UMIBaseErrorModelByBigData";
inline constexpr const char* kIndelBigDataName = "UMIIndelErrorModelByBigData";

// What the two fitted classes share: one held model of kind Model, handed
// out for every family size and read flag.
template <class Base, class Model>
class ByBigDataModel : public Base {
public:
    // Empty: no model until a fit, setModel or load.
    ByBigDataModel(const UmiModelParam& param, const char* name);
    ~ByBigDataModel() override;

    bool isEmpty() const override;
    // Nothing to train family by family: the fits fill the model.
    void trainAll(thread_coop* pool) override;
    // False, and no file, when no model is held; else the file (messages of
    // UMIErrorModel::save).
    bool save(const char* path) const override;
    // Replaces the held model by the file's; "Failed to load model file
    // %s\n" for a bad name field or body. The file must hold this class.
    bool load(const char* path) override;
    // A context over the held model whatever the size and flag; window 0..0.
    RepAwareErrorModel* getContext(int groupSize, int readflag) const override;
    const ErrorModel* getErrorModel(int groupSize, int readflag) const override;
    // Null: see trainAll.
    ErrorModel* trainOne(const std::deque<UMIErrorModel::Datum*>& datums, thread_coop* pool,
                         double* rate) override;

    // Takes model (owned) as the held model, with the modelled rates of the
    // fit it comes from (empty after a load).
    void setModel(Model* model, std::vector<double> modelledMu);
    const Model* model() const { return model_.get(); }
    const std::vector<double>& modelledMu() const { return modelledMu_; }

private:
    std::unique_ptr<Model> model_;
    std::vector<double> modelledMu_;
};

extern template class ByBigDataModel<UMIBaseErrorModel, PCRAsBranchTreeBaseErrorModel>;
extern template class ByBigDataModel<UMIIndelErrorModel, PCRAsBranchTreeIndelErrorModel>;

class UMIBaseErrorModelByBigData : public ByBigDataModel<UMIBaseErrorModel, PCRAsBranchTreeBaseErrorModel> {
public:
    explicit UMIBaseErrorModelByBigData(const UmiModelParam& param, const char* name = kBaseBigDataName);
    // A branch-tree model of the n rates params (tag 0); the caller owns it.
    ErrorModel* makeModel(const double* params, int n) const override;
    // The family's base observations (quality at least
    // err_model_train_min_base_qual) into counts.
    void accumAlleleCount(const RepAwareErrorModel* context, const DatumWithReads* datum,
                          LocusAlleleCount* counts) const override;
};

class UMIIndelErrorModelByBigData : public ByBigDataModel<UMIIndelErrorModel, PCRAsBranchTreeIndelErrorModel> {
public:
    explicit UMIIndelErrorModelByBigData(const UmiModelParam& param, const char* name = kIndelBigDataName);
    // A branch-tree model of the n = 2(K + 1) values params, L =
    // indel_err_cutoff; the caller owns it.
    ErrorModel* makeModel(const double* params, int n) const override;
    // The family's indel observations into counts.
    void accumAlleleCount(const RepAwareErrorModel* context, const DatumWithReads* datum,
                          LocusAlleleCount* counts) const override;
};

// Fit the rates from the clean training sites of counts (families of 2 to 8
// reads) and install the model they give, or the short geometric fallback
// when no threshold pair gives one; always true. Both read "pcr_cycle_lb"
// and "pcr_cycle_ub" once per process and trace on stderr when the model's
// debug level is set.
bool calc_mu_base(UMIBaseErrorModelByBigData* model, LocusAlleleCount* counts);
// The same over the sites whose major indel class is "no indel"; the rates
// split into deletion and insertion halves by their shares of the indels.
bool calc_mu_indel(UMIIndelErrorModelByBigData* model, LocusAlleleCount* counts);

}  // namespace UMI_MODEL
