// The UMI error models: how likely the bases and indels seen in the reads of
// one UMI family are, given the true sequence of the tagged molecule.
//
// Two layers. ErrorModel is a small state space: a PCR-stage transition
// (trans_matrix) and precomputed observation likelihood vectors, so that
// evaluating a family is one table lookup and one element-wise product of
// dim doubles per observation (SimpleBaseErrorModelWithLookupTable: 4 true
// bases; IndelErrorModel: 2(L + 1) signed indel lengths). UMIErrorModel
// holds a copy of the model settings and a table of state-space models per
// read flag and family size, saves and loads the model file, and makes the
// contexts through which one family is evaluated.
//
// Fitted models are read-only: the const operations may run on many threads
// at once. init, setFixedModel, save and load belong to one thread.
#pragma once

#include "algo/umi/UMIParam.h"
#include "algo/umi/umi.h"

#include <compare>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

class Read;
class thread_coop;

namespace UMI_MODEL {

class LocusAlleleCount;
class ErrorModelGroup;

// One observation: base code (A 0 .. T 3) or signed indel length, quality
// (0 for indels).
struct bq_t {
    int8_t code;
    uint8_t qual;
};
// Two observations of one template position: the mates of an overlapping
// pair, or the two strands.
struct dbq_t {
    int8_t code1;
    uint8_t qual1;
    int8_t code2;
    uint8_t qual2;
};
static_assert(sizeof(bq_t) == 2 && sizeof(dbq_t) == 4);

// A training interval: contig index in the input header, [start, end);
// ordered by contig, start, end.
struct TidInterval {
    int32_t tid;
    uint32_t start;
    uint32_t end;
    auto operator<=>(const TidInterval&) const = default;
};

// x^p: explicit products up to p = 16, the library power beyond.
double intPow(int p, double x);

// The read flag of a family: 1 when its first read is first of pair, 2 when
// second of pair, else 0 (also for no reads).
int familyReadFlag(const ReadArray& reads);

class ErrorModel {
public:
    ErrorModel() = default;
    virtual ~ErrorModel();
    ErrorModel(const ErrorModel&) = delete;
    ErrorModel& operator=(const ErrorModel&) = delete;

    // The dim likelihoods of one observation over the true states, or null
    // when the model has none for it.
    virtual const double* getObsProb(int a, int b) const = 0;
    virtual const double* getDuplexObsProb(int a, int b, int c, int d) const = 0;
    // Multiplies values (dim doubles) by the row of every observation that
    // has one. Allocation-free.
    virtual void applyObs(const std::vector<bq_t>& obs, double* values) const;
    virtual void applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const;
    // applyObs, then applyDuplexObs, each when its list is given.
    virtual void applyAllObs(const std::vector<bq_t>* simplex, const std::vector<dbq_t>* duplex,
                             double* values) const;
    // One model body of the model file; false when a write fails.
    virtual bool save(FILE* f) const = 0;
    // Reads one body (readBody), then rebuilds the tables (build); false
    // for a short read or values the model must not take.
    virtual bool load(FILE* f);
    // out[r] = sum over t of trans_matrix[r][t] * in[t]. The model must be
    // initialised ("trans_matrix && dim").
    virtual void applyModelOne(const double* in, double* out) const;
    // applyModelOne on each of the n / dim consecutive vectors, in place.
    virtual void applyModel(double* values, int n) const;

    // The two halves of load: the group loader reads every body of a file
    // before it builds any table, so a broken file costs no table.
    virtual bool readBody(FILE* f) = 0;
    virtual void build() = 0;

    int32_t dim = 0;
    double* trans_matrix = nullptr;   // dim x dim, row-major, 16-byte aligned, owned

protected:
    // Replaces trans_matrix by a zeroed dim x dim block.
    void allocTransMatrix();
};

class BaseErrorModel : public ErrorModel {
public:
    virtual void init(int tag, bool duplex, double errorRate) = 0;
};

// Substitutions: S[q][b] over the true base for quality q (0..255) and read
// base b; with duplex rows also D[q1][q2][b1][b2] for two reads of one
// template base (a quality of 0 makes that read uninformative).
class SimpleBaseErrorModelWithLookupTable : public BaseErrorModel {
public:
    SimpleBaseErrorModelWithLookupTable();
    ~SimpleBaseErrorModelWithLookupTable() override;

    // (base, quality): S[quality][base]; null before init or for a base
    // outside 0..3 or a quality outside 0..255.
    const double* getObsProb(int base, int qual) const override;
    // (base 1, quality 1, base 2, quality 2): D row; null without duplex rows.
    const double* getDuplexObsProb(int b1, int q1, int b2, int q2) const override;
    void applyObs(const std::vector<bq_t>& obs, double* values) const override;
    void applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const override;
    bool save(FILE* f) const override;
    bool readBody(FILE* f) override;
    void build() override;
    // Stores the settings and rebuilds every table (timer "LookupTable::init").
    void init(int tag, bool duplex, double errorRate) override;

    double errorRate() const { return errorRate_; }
    bool duplex() const { return duplex_; }
    int tag() const { return tag_; }

private:
    double errorRate_ = 1e-10;
    int32_t tag_ = 0;
    int32_t rowStride_ = 4;
    bool duplex_ = true;
    // 16 doubles per quality, then (with duplex rows) 64 per quality pair.
    double* lookup_ = nullptr;
};

// Indel lengths: state i is the signed length i - L (deletions longer than L
// land in state 0, insertions longer than L + 1 in the last state). Rates:
// insertion open a and extension b, deletion open c and extension d; the
// step f(0) = 1 - a/(1-b) - c/(1-d), f(k) = a b^(k-1), f(-k) = c d^(k-1).
class IndelErrorModel : public ErrorModel {
public:
    IndelErrorModel();
    ~IndelErrorModel() override;

    // (sign, length): U row of the clamped state L + sign * length.
    const double* getObsProb(int sign, int length) const override;
    // (sign 1, length 1, sign 2, length 2): V row of the two clamped states.
    const double* getDuplexObsProb(int sign1, int length1, int sign2, int length2) const override;
    // Codes are signed lengths; qualities are ignored.
    void applyObs(const std::vector<bq_t>& obs, double* values) const override;
    void applyDuplexObs(const std::vector<dbq_t>& obs, double* values) const override;
    // A vector equal to the one before it gets that one's result.
    void applyModel(double* values, int n) const override;
    bool save(FILE* f) const override;
    // Rejects L outside 1..64, a weight count other than 0 or 2(L + 1), a
    // rate that is not finite and open or extension rates outside [0, 1).
    bool readBody(FILE* f) override;
    void build() override;

    // Rebuilds every table for these rates; weights (dim values, copied) or
    // null. L must not be negative.
    virtual void init(const double ins[2], const double del[2], int L, const double* weights);
    virtual double getPrior(int sign, int length) const;
    virtual const double* getPriors() const;
    virtual double getLogPrior(int sign, int length) const;
    virtual const double* getLogPriors() const;
    // out[i] = prior[i]^k.
    virtual void getPriorPowers(int k, double* out) const;

    int maxLength() const { return L_; }
    // insertion open, insertion extension, deletion open, deletion extension
    const double* rates() const { return rates_; }
    const double* logRates() const { return logRates_; }
    bool hasWeights() const { return !weights_.empty(); }

    // The duplex rows' fixed sequencing rates: open 10^-4.5, extension 0.1.
    static constexpr double kFixedOpen = 3.1622776601683795e-05;
    static constexpr double kFixedExtension = 0.1;

private:
    int state(int sign, int length) const;
    double step(const double* r, int k) const;

    int32_t L_ = 0;
    double fixedRates_[4] = {kFixedOpen, kFixedExtension, kFixedOpen, kFixedExtension};
    double rates_[4] = {0, 0, 0, 0};
    double logRates_[4] = {0, 0, 0, 0};
    double* block_ = nullptr;   // U rows (dim x dim), then V rows (dim x dim x dim); 16-byte aligned
    std::vector<double> prior_;
    std::vector<double> logPrior_;
    std::vector<double> weights_;
};

// The state-space models of one UMIErrorModel: every model it owns and the
// table the lookup reads, either empty, one row of one model, or three rows
// by read flag whose entry k serves family size k + 2 (null: none).
class ErrorModelGroup {
public:
    ErrorModelGroup() = default;
    ~ErrorModelGroup();
    ErrorModelGroup(const ErrorModelGroup&) = delete;
    ErrorModelGroup& operator=(const ErrorModelGroup&) = delete;

    // The model of a family size and read flag: sizes below 2 use size 2,
    // sizes past the row its last entry, and a missing entry the next
    // smaller size that has one; null when none does.
    static const ErrorModel* getErrorModel(const std::vector<std::vector<const ErrorModel*>>& modelTable,
                                           int groupSize, int readflag);
    // Row count and rows; false when a write fails (the rest is not written).
    bool save(FILE* f) const;
    // Replaces the contents by the rows of a file (models of the class that
    // name selects); false for a short read or a table of another shape, in
    // which case the group is left empty.
    bool load(FILE* f);
    // Deletes every owned model and empties the table.
    void clear();

    std::string name;
    std::vector<ErrorModel*> owned;
    std::vector<std::vector<const ErrorModel*>> modelTable;
};

// The context of one family evaluation: em applied at every position of the
// window [start, end); outside it, or with no em, nothing applies.
struct RepAwareErrorModel {
    const ErrorModel* em = nullptr;
    int64_t start = 0;
    int64_t end = 0;
    int32_t dim = 0;

    void initContext(int64_t windowStart, int64_t windowEnd);
    const double* getObsProb(int a, int b, int64_t pos) const;
    const double* getDuplexObsProb(int a, int b, int c, int d, int64_t pos) const;
    void applyObs(const std::vector<bq_t>& obs, int64_t pos, double* values) const;
    void applyDuplexObs(const std::vector<dbq_t>& obs, int64_t pos, double* values) const;
    void applyAllObs(const std::vector<bq_t>* simplex, const std::vector<dbq_t>* duplex, int64_t pos,
                     double* values) const;
};

class UMIErrorModel {
public:
    // A family as the models see it.
    class Datum {
    public:
        virtual ~Datum();
        virtual int groupSize() const = 0;
        // Derives what evaluation needs; returns the datum.
        virtual Datum* prepare() = 0;
        virtual int readFlag() const = 0;
    };
    class DatumWithReads;
    // A family whose reads share 5' position and CIGAR: counted, holds no
    // reads, adds nothing to a fit.
    class DatumDummy;
    // The sums of one training evaluation over some families.
    class AccumItem {
    public:
        virtual ~AccumItem();
        // other must be of the same class.
        virtual void merge(const AccumItem& other) = 0;
    };

    // Copies param; the table starts empty.
    UMIErrorModel(const UmiModelParam& param, const char* name);
    virtual ~UMIErrorModel();
    UMIErrorModel(const UMIErrorModel&) = delete;
    UMIErrorModel& operator=(const UMIErrorModel&) = delete;

    // Whether the main group owns no model.
    virtual bool isEmpty() const;
    virtual int numStates() const = 0;
    // Training. addFamily appends a prepared datum over reads (which must
    // outlive it) to trainingFamilies; true when the datum refers to them.
    virtual bool addFamily(const std::vector<Read*>& reads);
    // train(pool, &group).
    virtual void trainAll(thread_coop* pool);
    // The model file. save: "Cannot open file %s: %s\n" or "Cannot write
    // file %s: %s\n"; load: "Cannot open file %s: %s\n" or "Failed to load
    // model file %s\n" (InvalidArgument). The file must hold this class.
    virtual bool save(const char* path) const;
    virtual bool load(const char* path);
    // A new context over the model of this family size and read flag; its
    // window is set by initContext. The caller deletes it.
    virtual RepAwareErrorModel* getContext(int groupSize, int readflag) const;
    virtual const ErrorModel* getErrorModel(int groupSize, int readflag) const;
    virtual const UmiModelParam* getParam() const;
    // A new state-space model of this class for a parameter vector.
    virtual ErrorModel* makeModel(const double* params, int n) const = 0;
    // A zeroed item for one cost evaluation, and one family added to it
    // under a candidate model. This class has no fit: both assert.
    virtual AccumItem* newAccumItem(int mode) const;
    virtual void accumulate(const ErrorModel* candidate, const Datum* datum, AccumItem* item) const;
    virtual void accumAlleleCount(const RepAwareErrorModel* context, const DatumWithReads* datum,
                                  LocusAlleleCount* counts) const;
    // A new context evaluating a prepared datum under candidate (may be
    // null) over [0, consensus length).
    virtual RepAwareErrorModel* makeContext(const ErrorModel* candidate, const DatumWithReads* datum) const;
    // Replaces the table by one model of these parameters (defaults of the
    // class when n does not fit).
    virtual void setFixedModel(const double* params, int n) = 0;
    // Fits group from trainingFamilies: below trainMode 2 one model per
    // family size 2..9 and read flag, else one model.
    virtual void train(thread_coop* pool, ErrorModelGroup* group);
    // One fit over datums (rate in: start value, out: the fitted rate); a
    // new model, or null when the fit fails. This class has no fit: asserts.
    virtual ErrorModel* trainOne(const std::deque<Datum*>& datums, thread_coop* pool, double* rate);
    virtual int trainMode() const = 0;
    virtual int64_t minTrainDataSize() const = 0;
    // Deletes the training families (not their reads).
    void clearTrainingFamilies();

    UmiModelParam param;
    std::string name;
    int32_t minGroupSize = 0;
    int32_t maxGroupSize = 0;
    ErrorModelGroup group;
    std::deque<Datum*> trainingFamilies;   // owned, in arrival order

protected:
    // Empties the group and makes model its one entry.
    void installSingle(ErrorModel* model);
};

class UMIErrorModel::DatumWithReads : public UMIErrorModel::Datum {
public:
    // reads are not owned and must outlive the datum.
    DatumWithReads(const UmiModelParam* param, const ReadArray& reads);
    int groupSize() const override;
    // Once: the clips, the window over every read and its clips, the tally,
    // the consensus events (which may narrow the window), the consensus
    // CIGAR and its query length.
    Datum* prepare() override;
    int readFlag() const override;

    const UmiModelParam* param;
    ReadArray reads;
    int32_t readflag;
    int64_t start = 4294967295LL;
    int64_t end = 0;
    ReadClips clips;
    std::vector<uint8_t> events;
    std::vector<uint32_t> cigar;
    InsertionMap insertions;
    int32_t consensusLength = 0;
};

class UMIErrorModel::DatumDummy : public UMIErrorModel::Datum {
public:
    DatumDummy(int32_t size, int32_t flag) : size(size), flag(flag) {}
    int groupSize() const override { return size; }
    Datum* prepare() override { return this; }
    int readFlag() const override { return flag; }

    int32_t size;
    int32_t flag;
};

class UMIBaseErrorModel : public UMIErrorModel {
public:
    UMIBaseErrorModel(const UmiModelParam& param, const char* name);
    // Sums: log10 likelihood, observations, substitutions.
    UMIErrorModel::AccumItem* newAccumItem(int mode) const override;
    // A DatumWithReads under a base candidate.
    void accumulate(const ErrorModel* candidate, const Datum* datum, UMIErrorModel::AccumItem* item) const override;
    // Brent over [1e-7, 0.1] ("error_model_iter" evaluations, default 50);
    // fails at the upper bound.
    ErrorModel* trainOne(const std::deque<Datum*>& datums, thread_coop* pool, double* rate) override;
    // 4
    int numStates() const override;
    // A base model of error rate params[0], tag 0, without duplex rows.
    ErrorModel* makeModel(const double* params, int n) const override;
    // Error rate params[0] when n is 1, else 1e-10.
    void setFixedModel(const double* params, int n) override;
    int trainMode() const override;
    int64_t minTrainDataSize() const override;
};

class UMIIndelErrorModel : public UMIErrorModel {
public:
    UMIIndelErrorModel(const UmiModelParam& param, const char* name);
    // A family whose reads share 5' position and CIGAR becomes a DatumDummy
    // (false) unless "skip_datum_dummy" is set; others as the base class.
    bool addFamily(const std::vector<Read*>& reads) override;
    // Sums: log10 likelihood, observations; with mode < 0 also insertion
    // and deletion length histograms.
    UMIErrorModel::AccumItem* newAccumItem(int mode) const override;
    void accumulate(const ErrorModel* candidate, const Datum* datum, UMIErrorModel::AccumItem* item) const override;
    // Counts the indel lengths, estimates the extension when indel_err_ext
    // <= 0 (always printing "mu_c ins ..."), then Brent over the insertion
    // open rate with the deletion rate tied by the observed ratio; fails
    // without insertions or observations.
    ErrorModel* trainOne(const std::deque<Datum*>& datums, thread_coop* pool, double* rate) override;
    // 2 (indel_err_cutoff + 1)
    int numStates() const override;
    // An indel model of rates params[0..3] (insertion open, extension,
    // deletion open, extension), L = indel_err_cutoff, stateWeights.
    ErrorModel* makeModel(const double* params, int n) const override;
    // Rates params[0..3] when n is 4, else {1e-10, 0.25, 1e-10, 0.25}.
    void setFixedModel(const double* params, int n) override;
    int trainMode() const override;
    int64_t minTrainDataSize() const override;

    const double* stateWeights = nullptr;   // not owned
};

// Reads the class name of a model file, makes that class from param and
// loads the file: "Cannot open file %s: %s\n" or "Failed to load model file
// %s\n" (InvalidArgument). The caller owns the result.
UMIErrorModel* loadErrorModel(const UmiModelParam& param, const char* path);

}  // namespace UMI_MODEL
