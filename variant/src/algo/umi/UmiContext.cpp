/*
 * Sets up what consensus calling over UMI families needs: options, callers, the barcode correction
 * model and a padded reference window. Option values checked against one table, or read from a map
 * of strings, are applied by setOptions; initConsensus then builds the callers from the error
 * models already attached, so options and models must be in place first. engineCopy gives further
 * contexts the same models and callers by pointer, while the original context alone destroys them.
 * fetchRef and setDuplexStrand serve the work on single regions and read pairs.
 */
#include "algo/umi/UmiContext.h"

#include "algo/Algo.h"
#include "algo/umi/ReadEndInfo.h"
#include "algo/umi/UmiContext_internal.h"
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "algo/umi/UmiSwitches.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

UmiContext::UmiContext(ReadFileHeader* h) : header(h)
{
    param.umi_tag.clear();
    param.min_base_qual = 10;
    param.local_realign_nonoverlap = 0;
    param.model.err_model_mode = 1;
    param.model.err_model_train_min_base_qual = 25;
}

// Copies the settings and the shared pointers, but neither stat nor the reference window. The
// source must outlive the copy, and initConsensus must have run on it, or the copy receives
// callers and an eccModel that are not built yet.
std::unique_ptr<UmiContext> UmiContext::engineCopy() const
{
    auto copy = std::make_unique<UmiContext>(header);
    copy->param = param;
    copy->duplexParam = duplexParam;
    copy->coordTol = coordTol;
    copy->algoName = algoName;
    copy->tmpDir = tmpDir;
    copy->eccDist = eccDist;
    copy->eccLevDist = eccLevDist;
    copy->eccMode = eccMode;
    copy->rnaMode = rnaMode;
    copy->debug = debug;
    copy->polishSoftClip = polishSoftClip;
    copy->modelMinBaseQual = modelMinBaseQual;
    copy->tagUmi = tagUmi;
    copy->removeDuplicates = removeDuplicates;
    copy->refPad = refPad;
    copy->baseModel = baseModel;
    copy->indelModel = indelModel;
    copy->caller = caller;
    copy->duplexBaseModel = duplexBaseModel;
    copy->duplexIndelModel = duplexIndelModel;
    copy->duplexCaller = duplexCaller;
    copy->eccModel = eccModel;
    // Counts are not shared: the copy gets new objects, which its own destructor destroys, and
    // only for the kinds the source has.
    if (depthCount)
        copy->depthCount = umi_models::newDepthCount(param.model.err_model_mode & 3);
    if (alleleCount)
        copy->alleleCount = umi_models::newAlleleCount();
    copy->engineCopy_ = 1;
    return copy;
}

UmiContext::~UmiContext()
{
    // Borrowed pointers are cleared first, so that the destroy calls below reach only the copy's
    // own counts; otherwise the models would be freed once per copy and again by the original.
    if (engineCopy_) {
        baseModel = nullptr;
        indelModel = nullptr;
        caller = nullptr;
        duplexBaseModel = nullptr;
        duplexIndelModel = nullptr;
        duplexCaller = nullptr;
        eccModel = nullptr;
    }
    if (depthCount)
        umi_models::destroy(depthCount);
    if (alleleCount)
        umi_models::destroy(alleleCount);
    if (baseModel)
        umi_models::destroy(baseModel);
    if (indelModel)
        umi_models::destroy(indelModel);
    if (caller)
        umi_models::destroy(caller);
    dropDuplexModels();
    if (duplexCaller)
        umi_models::destroy(duplexCaller);
    delete eccModel;
    if (!engineCopy_ && debug)
        stat.print(stderr);
}

namespace {

const OptionSpec kUmiContextOptions[] = {
    {"umi_tag", 1, 0, "umi tag name (default: \"\")"},
    // Negative modes and distances have a meaning (the sign picks a variant).
    {"umi_ecc_mode", 1, 0, nullptr, OptionArg::kInteger, INT32_MIN, INT32_MAX},
    {"umi_ecc_dist", 1, 0, "umi error correction edit distance (default: 1)", OptionArg::kInteger, 0, INT32_MAX},
    {"umi_ecc_lev_dist", 1, 0, "umi error correction Levenshtein edit distance (default: 0)", OptionArg::kInteger,
     INT32_MIN, INT32_MAX},
    {"umi_min_reads", 1, 0, nullptr, OptionArg::kInteger, 0, INT32_MAX},
    {"umi_group_size_tag", 1, 0, nullptr},
    {"umi_min_base_qual", 1, 0, nullptr, OptionArg::kInteger, 0, 255},
    {"umi_polish_sc", 1, 0, nullptr, OptionArg::kInteger, 0, INT32_MAX},
};

const OptionSpec* findUmiContextOption(const std::string& name)
{
    for (const OptionSpec& row : kUmiContextOptions)
        if (name == row.name)
            return &row;
    return nullptr;
}

}  // namespace

bool isUmiContextOption(const std::string& name) { return findUmiContextOption(name) != nullptr; }

OptionTable& addUmiContextOptions(OptionTable& table, const std::string& owner, std::initializer_list<const char*> names,
                                  const std::function<void(const std::string& name, const UmiOptionValue& value)>& take)
{
    for (const char* name : names) {
        const OptionSpec* row = findUmiContextOption(name);
        // The names come from the calling code, not from the user, so an unknown one is a
        // programming error.
        ALWAYS_ASSERT(row);
        std::string key = name;
        const bool number = row->kind == OptionArg::kInteger;
        const int32_t lowest = (int32_t)row->lowest, highest = (int32_t)row->highest;
        // Captures are by value because the callback may run after this function has returned.
        // Messages name the option with its dashes, while take gets the bare key; for a text
        // option the number keeps its default.
        table.add(*row, [take, key, owner, number, lowest, highest](const char* value) {
            UmiOptionValue read{value ? value : ""};
            if (number)
                read.number = optionInt(owner, "--" + key, read.text.c_str(), lowest, highest);
            take(key, read);
        });
    }
    return table;
}

// The callbacks keep a reference to values, so it must outlive every use of the table.
OptionTable& addUmiContextOptions(OptionTable& table, const std::string& owner, std::initializer_list<const char*> names,
                                  UmiOptions& values)
{
    return addUmiContextOptions(
        table, owner, names, [&values](const std::string& name, const UmiOptionValue& value) { values[name] = value; });
}

// Keys outside the option table are skipped, so the map may hold other settings too. Text options
// get the number 0, which is not used for them.
void UmiContext::setOptions(const std::map<std::string, std::string>& options)
{
    UmiOptions read;
    for (const auto& [key, text] : options)
        if (const OptionSpec* row = findUmiContextOption(key))
            read[key] = {text, row->kind == OptionArg::kInteger ? umiLeadingInt(text.c_str()) : 0};
    setOptions(read);
}

void UmiContext::setOptions(const UmiOptions& options)
{
    for (const auto& [key, value] : options) {
        if (key == "umi_tag")
            param.umi_tag = value.text;
        else if (key == "umi_ecc_mode")
            eccMode = value.number;
        else if (key == "umi_ecc_dist")
            eccDist = value.number;
        else if (key == "umi_ecc_lev_dist")
            eccLevDist = value.number;
        else if (key == "umi_min_reads")
            param.min_reads = value.number;
        else if (key == "umi_group_size_tag")
            param.group_size_tag = value.text;
        else if (key == "umi_min_base_qual")
            param.min_base_qual = value.number;
        else if (key == "umi_polish_sc")
            polishSoftClip = value.number;
    }
    // Runs after the loop so that key order does not matter: umi_ecc_dist 1 with umi_ecc_lev_dist
    // -2 gives eccDist 2. INT_MIN has no positive counterpart in an int, so it is mapped to
    // INT_MAX instead of going through std::abs.
    if (eccLevDist != 0)
        eccDist = eccLevDist == INT_MIN ? INT_MAX : std::abs(eccLevDist);
}

// Nulling both pointers makes a repeated call harmless, as when the destructor runs after
// initConsensus has already dropped the models.
void UmiContext::dropDuplexModels()
{
    if (duplexBaseModel)
        umi_models::destroy(duplexBaseModel);
    if (duplexIndelModel)
        umi_models::destroy(duplexIndelModel);
    duplexBaseModel = nullptr;
    duplexIndelModel = nullptr;
}

void UmiContext::initConsensus()
{
    param.debug = debug;
    param.init();
    // A duplex model never stands without its single-strand twin.
    if (!baseModel && duplexBaseModel) {
        umi_models::destroy(duplexBaseModel);
        duplexBaseModel = nullptr;
    }
    if (!indelModel && duplexIndelModel) {
        umi_models::destroy(duplexIndelModel);
        duplexIndelModel = nullptr;
    }
    if (baseModel || indelModel)
        caller = umi_models::newCaller(param, baseModel, indelModel);
    // Duplex calling needs a duplex base model and a tag; the duplex indel model is optional.
    // duplexParam keeps 255 for the three error values, while param takes its own from the duplex
    // models below.
    if (duplexBaseModel && !param.umi_tag.empty()) {
        param.duplex = 0;
        duplexParam = param;
        duplexParam.duplex = 0;
        duplexParam.pre_umi_error_rate = 255;
        duplexParam.duplex_ins_phred = 255;
        duplexParam.duplex_del_phred = 255;
        duplexParam.init();
        duplexCaller = umi_models::newCaller(duplexParam, duplexBaseModel, duplexIndelModel);
        param.duplex = 1;
        double rate = 0;
        // The phred is truncated, not rounded: a rate of 3e-4 gives 35.2 and is stored as 35. If
        // the model yields no rate, param keeps the value it had.
        if (umi_models::familyBaseErrorRate(*duplexBaseModel, rate))
            param.pre_umi_error_rate = (int32_t)std::trunc(-10 * std::log10(rate));
        double insertion = 0, deletion = 0;
        if (duplexIndelModel && umi_models::familyIndelLog10(*duplexIndelModel, insertion, deletion)) {
            // These values are already log10, so only the factor -10 is applied: -4.25 becomes 42.
            param.duplex_ins_phred = (int32_t)std::trunc(-10 * insertion);
            param.duplex_del_phred = (int32_t)std::trunc(-10 * deletion);
        }
        param.init();
    } else {
        if (duplexBaseModel)
            dropDuplexModels();
        param.duplex = 0;
    }
    if (param.umi_tag.empty())
        return;
    if (eccDist == 0) {
        eccModel = new BarcodeECCModelBase(param.umi_tag);
        return;
    }
    int32_t levDist = eccLevDist == INT_MIN ? INT_MAX : std::abs(eccLevDist);
    int32_t mode = eccMode;
    // An explicit mode wins; only mode 0 is replaced in RNA mode. Edit distance 1 without a
    // Levenshtein distance gives 10, any other combination 90.
    if (rnaMode && mode == 0)
        mode = eccLevDist == 0 && eccDist == 1 ? 10 : 90;
    eccModel = new BarcodeECCModelByMatch(param.umi_tag, eccDist, levDist, mode);
}

void UmiContext::fetchRef(const AlgoContext& ctx, uint32_t begin, uint32_t end)
{
    static Timer* timer = getTimer("uc_fetch_ref");
    TimerScope scope(timer);
    // An empty range is no error; it drops the window of the previous region so that no stale
    // bases remain.
    if (begin >= end) {
        refBases.clear();
        refStart = refEnd = 0;
        return;
    }
    const uint32_t pad = (uint32_t)std::max(refPad, 10);
    // Both ends are compared before the arithmetic because unsigned values would wrap: with pad
    // 10, begin 5 starts the window at 0.
    refStart = begin < pad ? 0 : begin - pad;
    refEnd = end > UINT32_MAX - pad ? UINT32_MAX : end + pad;
    refBases.resize(refEnd - refStart);
    const char* contig = ctx.shard.contig;
    // A missing reference or contig becomes -1 and so shares the failure path of the fetch. The
    // message prints the zero-based, half-open window as one-based: 0 to 110 appears as 1-110.
    int64_t got = ctx.reference && contig ? ctx.reference->fetch(contig, refStart, refEnd, refBases.data()) : -1;
    if (got < 0)
        throw RuntimeError(formatError("%s: Failed to fetch the reference window %s:%u-%u\n", algoName.c_str(),
                                       contig ? contig : "(none)", refStart + 1, refEnd));
    // A contig may end inside the padding. If 110 of 120 bases arrive from refStart 90, refEnd
    // drops from 210 to 200; refBases keeps its full size, so refEnd marks where the fetched bases
    // stop.
    if ((uint64_t)got < refBases.size())
        refEnd = refStart + (uint32_t)got;
}

// Works out the strand bit 0x01 from the last digit of the tag and the read's place in its pair;
// all other bits of the key except 0x10 and 0x80 are cleared first.
void UmiContext::setDuplexStrand(PairInfo& key) const
{
    key.flagBits &= 0x10 | 0x80;
    Read* ref = key.read1 ? key.read1 : key.read2;
    // With neither read present the digit is -1, so the return below also keeps ref from being
    // dereferenced while null.
    const int d = ref ? tag_last_digit(dynamic_cast<BAMRead*>(ref), param.umi_tag.c_str(), algoName.c_str()) : -1;
    // The protocol switch is the one that suppresses the strand bit.
    if ((d != 0 && d != 1) || param.duplex_umi_protocol != 0)
        return;
    // When only read2 is there, its first and second flags are swapped to stand for its mate, so
    // either read of a pair leads to the same bit.
    bool first = (ref->flag & 0x40) != 0, second = (ref->flag & 0x80) != 0;
    if (!key.read1)
        std::swap(first, second);
    // Digit 0 with read1 first in pair and digit 1 with read1 second both set the bit; the two
    // opposite combinations leave it clear.
    if ((d == 0 && first) || (d == 1 && second))
        key.flagBits |= 0x01;
}
