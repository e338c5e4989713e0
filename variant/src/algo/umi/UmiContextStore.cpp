// The trained UMI error models in the score file's header: fitted at the end
// of the collecting pass, each model file stored base64-encoded in a
// "consensus_mod_N" line, and restored by the marking pass.
#include "algo/umi/UmiContext.h"

#include "algo/Algo.h"
#include "algo/umi/UmiContext_internal.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiByBigDataModel.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/TempFile.h"
#include "base/TextUtils.h"
#include "readdata/vcf/VCFHeader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using UMI_MODEL::UMIBaseErrorModel;
using UMI_MODEL::UMIIndelErrorModel;

namespace {

// Turns the training counts into at most four error models and moves them between the two passes.
// Fitting makes the single-strand models first, because the duplex rates subtract the error those
// predict. Storing sends each model through a temporary file into a header line; loading reverses
// that, and a second pair of methods uses plain files under a prefix instead. Both loading paths
// collect all the models before replacing the context's own, then rerun the consensus set-up.
// Every four-element array here follows one order: base, indel, duplex base, duplex indel.
constexpr const char* kTempBase = "mirovane_dedup";
// Counts the raw file bytes; base64 makes the header line about a third longer, so a full 1 MiB
// gives roughly 1.4 million characters.
constexpr long kMaxModelBytes = 1 << 20;
// Floor for a duplex rate, as subtracting the single-strand correction can otherwise take it to
// zero or below.
constexpr double kMinDuplexRate = 1e-9;
constexpr int kSlots = 4;

// Slot numbers start at 1 while the arrays start at 0, so slot n belongs to element n - 1.
std::string slotKey(int n) { return "consensus_mod_" + std::to_string(n); }

[[noreturn]] void failWrite(const std::string& stage, const std::string& path, int err)
{
    // An err of 0 is reported as EIO, so the message does not end in "Success".
    throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", stage.c_str(), redactSecrets(path).c_str(),
                                   std::strerror(err ? err : EIO)));
}

// A fresh, empty, unpredictable file; no fallback onto a fixed name.
std::string newTempFile(const UmiContext& ctx)
{
    try {
        return Algo::tempfile(ctx.tmpDir, kTempBase, 0);
    } catch (const RuntimeError&) {
        // Copied before the path string is built, since allocating may overwrite errno.
        int err = errno;
        failWrite(ctx.algoName, (ctx.tmpDir.empty() ? std::string(".") : ctx.tmpDir) + "/" + kTempBase, err);
    }
}

// Runs on the normal and the exception path alike. The result of unlink is ignored, so a failed
// removal does not replace an exception already on its way.
void removeTempFile(const std::string& path)
{
    unlink(path.c_str());
    releaseOwnTempFile(path);
}

// The whole file; a file above 1 MiB, or one that cannot be read, is an error
// naming the stage and the file.
std::vector<uint8_t> readModelBytes(const std::string& stage, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    auto fail = [&](const char* what) {
        if (f)
            std::fclose(f);
        throw RuntimeError(formatError("%s: Failed to embed the saved model %s: %s\n", stage.c_str(),
                                       redactSecrets(path).c_str(), what));
    };
    if (!f)
        fail(std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + got);
        // Checked after each chunk, so an oversized file costs at most one 64 KiB buffer beyond
        // the limit; a file of exactly 1 MiB still passes.
        if ((long)bytes.size() > kMaxModelBytes)
            fail("the model file is larger than 1 MiB");
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(f))
        fail(std::strerror(errno ? errno : EIO));
    std::fclose(f);
    if (bytes.empty())
        fail("the model file is empty");
    return bytes;
}

// Stops at the first non-zero count among the eight of each site. Without this test a model would
// be fitted to no data; with it the slot stays null.
bool anyFamilies(const UMI_MODEL::LocusAlleleCount& counts, bool base)
{
    for (const auto& [interval, sites] : counts.counts)
        for (const UMI_MODEL::AlleleCount& a : sites) {
            const int32_t* families = base ? a.base.familyCount : a.indel.familyCount;
            for (int s = 0; s < 8; ++s)
                if (families[s])
                    return true;
        }
    return false;
}

// The fitted single-strand models of the mode bits (null where the bit is
// clear or no family was counted) and their rate vectors.
struct Fitted {
    std::unique_ptr<UMI_MODEL::UMIBaseErrorModelByBigData> base;
    std::unique_ptr<UMI_MODEL::UMIIndelErrorModelByBigData> indel;
    std::unique_ptr<UMIBaseErrorModel> duplexBase;
    std::unique_ptr<UMIIndelErrorModel> duplexIndel;
};

// Needs a non-null alleleCount, which both callers check first.
Fitted fitModels(UmiContext& ctx)
{
    Fitted out;
    const int32_t mode = ctx.param.model.err_model_mode;
    // Bit 1 asks for base models and bit 2 for indel models, so mode 3 fits both and mode 2 only
    // the indel one.
    if ((mode & 1) && anyFamilies(*ctx.alleleCount, true)) {
        out.base = std::make_unique<UMI_MODEL::UMIBaseErrorModelByBigData>(ctx.param.model,
                                                                           UMI_MODEL::kBaseBigDataName);
        UMI_MODEL::calc_mu_base(out.base.get(), ctx.alleleCount);
    }
    if ((mode & 2) && anyFamilies(*ctx.alleleCount, false)) {
        out.indel = std::make_unique<UMI_MODEL::UMIIndelErrorModelByBigData>(ctx.param.model,
                                                                             UMI_MODEL::kIndelBigDataName);
        UMI_MODEL::calc_mu_indel(out.indel.get(), ctx.alleleCount);
    }
    // Strand agreement is used only when the correction model reports a strand suffix; without a
    // UMI tag there is no such model and both duplex slots stay null.
    if (ctx.eccModel && ctx.eccModel->strandSuffix() > 0) {
        // These point into the models held by out, so the duplex step must run while those are
        // alive. Null means no correction is subtracted.
        const std::vector<double>* muBase = out.base && out.base->model() ? &out.base->model()->mu() : nullptr;
        const std::vector<double>* muIndel = out.indel && out.indel->model() ? &out.indel->model()->mu() : nullptr;
        UMIBaseErrorModel* duplexBase = nullptr;
        UMIIndelErrorModel* duplexIndel = nullptr;
        UmiContext::buildDuplexModels(ctx.param, ctx.alleleCount->duplex, duplexBase, duplexIndel, muBase, muIndel);
        out.duplexBase.reset(duplexBase);
        out.duplexIndel.reset(duplexIndel);
    }
    return out;
}

// Sizes past the end of the table use its last entry: with 10 entries, j = 17 reads mu[9]. The
// table must not be empty, or size() - 1 wraps around.
double muAt(const std::vector<double>& mu, size_t j) { return mu[std::min(j, mu.size() - 1)]; }

// Twice each strand size's share of the single-strand error expected at
// that size.
double strandCorrection(const UMIParam& param, const UMI_MODEL::DuplexCount& counts, const std::vector<double>* mu,
                        bool print)
{
    double correction = 0;
    // Without single-strand rates nothing is taken off the observed disagreement.
    if (!mu || mu->empty())
        return 0;
    // Used as a divisor below, so the caller must have made sure that it is above zero.
    const double positions = (double)counts.basePositions;
    for (int i = 0; i < 16; ++i) {
        const double w = (double)counts.sizeHist[i] / positions;
        // Bucket i reads the rate at index i + 2. With 100 of 1,000 positions in bucket 0 and
        // mu[2] = 0.001, w is 0.1 and the bucket adds 2 * 0.1 * 0.001 = 0.0002.
        const double e = muAt(*mu, (size_t)i + 2);
        correction += 2 * w * e;
        if (print && param.debug)
            fprintf(stderr, "grpCnt[%d] = %ld w %g err %g\n", i, (long)counts.sizeHist[i], w, e);
    }
    return correction;
}

// Takes ownership of loaded: a model of another kind is deleted and gives null, so the slot counts
// as absent. Null input stays null.
template <class Model>
Model* castModel(UMI_MODEL::UMIErrorModel* loaded)
{
    Model* model = dynamic_cast<Model*>(loaded);
    if (!model)
        delete loaded;
    return model;
}

// The four slot models (those of the wrong kind deleted) in place of the
// context's, then its consensus set-up.
void installModels(UmiContext& ctx, UMI_MODEL::UMIErrorModel* const loaded[kSlots])
{
    // Engine copies share these pointers, so none may be in use while the models are replaced.
    UMI_MODEL::UMIErrorModel* previous[kSlots] = {ctx.baseModel, ctx.indelModel, ctx.duplexBaseModel,
                                                  ctx.duplexIndelModel};
    for (UMI_MODEL::UMIErrorModel* m : previous)
        delete m;
    ctx.baseModel = castModel<UMIBaseErrorModel>(loaded[0]);
    ctx.indelModel = castModel<UMIIndelErrorModel>(loaded[1]);
    ctx.duplexBaseModel = castModel<UMIBaseErrorModel>(loaded[2]);
    ctx.duplexIndelModel = castModel<UMIIndelErrorModel>(loaded[3]);
    // Must come last, because the consensus callers are built from the models just set.
    ctx.initConsensus();
}

}  // namespace

// An output is written only when its model is made, so callers must start both pointers at null.
// The indel model is reached only after the base model has been built.
void UmiContext::buildDuplexModels(const UMIParam& p, const UMI_MODEL::DuplexCount& dc, UMIBaseErrorModel*& outBase,
                                   UMIIndelErrorModel*& outIndel, const std::vector<double>* muBase,
                                   const std::vector<double>* muIndel)
{
    const int32_t mode = p.model.err_model_mode;
    if (!(mode & 1) || dc.basePositions <= 0)
        return;
    const double positions = (double)dc.basePositions;
    double correction = strandCorrection(p, dc, muBase, true);
    // For example, 40 discordances in 10,000 positions give 0.5 * 0.004 = 0.002; a correction of
    // 0.0002 leaves 0.0018.
    double rate = std::max(0.5 * ((double)dc.baseDiscordances / positions) - correction, kMinDuplexRate);
    fprintf(stderr, "duplex base cnt: nobs %ld nsub %ld err_rate %f correction -%f\n", (long)dc.basePositions,
            (long)dc.baseDiscordances, rate, correction);
    auto base = std::make_unique<UMIBaseErrorModel>(p.model, "UMIBaseErrorModel");
    base->setFixedModel(&rate, 1);
    outBase = base.release();

    if (!(mode & 2) || dc.indelAgreements <= 0)
        return;
    const double agreements = (double)dc.indelAgreements;
    // Passes false so that the size histogram, already printed for the base rate, does not appear
    // twice.
    correction = strandCorrection(p, dc, muIndel, false);
    const double ins = (double)dc.insertions1, del = (double)dc.deletions1;
    // Insertions and deletions are averaged before halving: 30 and 10 over 10,000 agreements give
    // 0.5 * 0.002 = 0.001 before the correction.
    rate = std::max(0.5 * ((ins + del) * 0.5 / agreements) - correction, kMinDuplexRate);
    fprintf(stderr, "duplex indel cnt: nobs %ld nins %ld %f ndel %ld %f err_rate %f correction -%f\n",
            (long)dc.indelAgreements, (long)dc.insertions1, ins / agreements, (long)dc.deletions1, del / agreements,
            rate, correction);
    // The rate is a report: the model keeps the fixed defaults.
    auto indel = std::make_unique<UMIIndelErrorModel>(p.model, "UMIIndelErrorModel");
    indel->setFixedModel(nullptr, 0);
    outIndel = indel.release();
}

void UmiContext::storeModels(VCFHeader& header)
{
    if (!alleleCount)
        return;
    if (debug)
        dumpModels(newTempFile(*this));
    Fitted fitted = fitModels(*this);
    // Borrowed pointers; fitted keeps ownership and must outlive the loop.
    UMI_MODEL::UMIErrorModel* models[kSlots] = {fitted.base.get(), fitted.indel.get(), fitted.duplexBase.get(),
                                                 fitted.duplexIndel.get()};
    bool okBase = true, okIndel = true;
    int stored = 0;
    for (int n = 1; n <= kSlots; ++n) {
        // An empty slot 1 skips slots 2 and 3, and a slot 2 that was tried and found empty skips
        // slot 4.
        const bool attempt = n == 1 || (n == 4 ? okIndel : okBase);
        if (!attempt)
            continue;
        UMI_MODEL::UMIErrorModel* model = models[n - 1];
        // A slot without a model stores nothing and drops the slots that
        // depend on it.
        if (!model || model->isEmpty()) {
            if (n == 1)
                okBase = false;
            else if (n == 2)
                okIndel = false;
            continue;
        }
        const std::string path = newTempFile(*this);
        std::vector<uint8_t> bytes;
        // Both saving and reading back may throw, and the temporary file has to go in either case.
        try {
            model->save(path.c_str());
            bytes = readModelBytes(algoName, path);
        } catch (...) {
            removeTempFile(path);
            throw;
        }
        removeTempFile(path);
        // The cast to int32_t cannot overflow, as readModelBytes has capped the size at 1 MiB.
        header.setMeta(slotKey(n).c_str(), base64Encode(bytes.data(), (int32_t)bytes.size(), true).c_str());
        ++stored;
    }
    if (!stored)
        fprintf(stderr, "Not enought data. consensus mode is off!\n");
}

void UmiContext::dumpModels(const std::string& prefix)
{
    if (!alleleCount)
        return;
    if (debug >= 2)
        alleleCount->print(stderr, nullptr);
    // Fits its own set of models from the counts and leaves the context's installed models alone.
    Fitted fitted = fitModels(*this);
    auto dump = [&](const UMI_MODEL::UMIErrorModel* model, const char* suffix, const char* what) {
        if (!model || model->isEmpty())
            return;
        const std::string path = prefix + suffix;
        model->save(path.c_str());
        fprintf(stderr, "dump %s model to %s\n", what, redactSecrets(path).c_str());
    };
    dump(fitted.base.get(), ".base", "base");
    dump(fitted.indel.get(), ".indel", "indel");
    dump(fitted.duplexBase.get(), ".duplex.base", "duplex base");
    dump(fitted.duplexIndel.get(), ".duplex.indel", "duplex indel");
}

bool UmiContext::hasConsensusModel(const VCFHeader& header)
{
    // Only the presence of the line is tested; its content is not decoded here.
    size_t cursor = 0;
    return header.nextMeta(slotKey(1).c_str(), cursor) != nullptr;
}

void UmiContext::loadModels(const VCFHeader& header, const std::string& source)
{
    // Starts all null, so a slot without a header line stays null and the clean-up below can
    // delete every element.
    UMI_MODEL::UMIErrorModel* loaded[kSlots] = {};
    try {
        for (int n = 1; n <= kSlots; ++n) {
            size_t cursor = 0;
            const char* value = header.nextMeta(slotKey(n).c_str(), cursor);
            if (!value)
                continue;
            const std::string path = newTempFile(*this);
            try {
                std::vector<uint8_t> bytes;
                int32_t length = base64Decode(value, bytes);
                FILE* f = std::fopen(path.c_str(), "wb");
                if (!f)
                    failWrite(algoName, path, errno);
                // A decoded length of zero or less writes nothing, leaving the loader an empty
                // file to judge.
                bool failed = length > 0 && std::fwrite(bytes.data(), 1, (size_t)length, f) != (size_t)length;
                int err = errno;
                // Buffered bytes may reach the disk only at fclose, so its result counts as a
                // write error too. It is called even after a failed write, whose own error is then
                // kept. Closing also has to come before the loader opens the path.
                if (std::fclose(f) != 0 && !failed) {
                    failed = true;
                    err = errno;
                }
                if (failed)
                    failWrite(algoName, path, err);
                try {
                    loaded[n - 1] = UMI_MODEL::loadErrorModel(param.model, path.c_str());
                } catch (const InvalidArgument&) {
                    // The temporary file is gone by the time anyone reads
                    // the message: the score file's line is what to fix.
                    throw InvalidArgument(formatError("%s: Failed to load the UMI error model of line %s in score "
                                                      "file %s\n",
                                                      algoName.c_str(), slotKey(n).c_str(),
                                                      redactSecrets(source).c_str()));
                }
            } catch (...) {
                removeTempFile(path);
                throw;
            }
            removeTempFile(path);
        }
    } catch (...) {
        // One bad slot discards those already loaded; the context still has its former models,
        // since installing happens only after the loop.
        for (UMI_MODEL::UMIErrorModel* m : loaded)
            delete m;
        throw;
    }
    installModels(*this, loaded);
}

void UmiContext::loadModelFiles(const std::string& prefix)
{
    UMI_MODEL::UMIErrorModel* loaded[kSlots] = {};
    // The order must match the slots, because installModels casts each element by its position.
    const char* suffixes[kSlots] = {".base", ".indel", ".duplex.base", ".duplex.indel"};
    try {
        for (int i = 0; i < kSlots; ++i)
            loaded[i] = UMI_MODEL::loadErrorModel(param.model, (prefix + suffixes[i]).c_str());
    } catch (...) {
        for (UMI_MODEL::UMIErrorModel* m : loaded)
            delete m;
        throw;
    }
    installModels(*this, loaded);
}
