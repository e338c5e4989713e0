/*
 * Scores reads against haplotypes and writes the results to a matrix with one row per read and one
 * column per haplotype. A PairHMM holds the model, which loads each read into an engine and
 * adjusts the finished row; the engine does the scoring. Engines belong to the calling thread and
 * are chosen by the phmm environment variable. A float engine is paired with a double twin, which
 * recomputes scores too low for float. The chunked entry point splits the reads into ranges for a
 * thread pool, and these tasks share the model and inputs but write separate rows.
 */
#include "algo/vcall/pairhmm/PairHMM.h"

#include "algo/vcall/pairhmm/PairHMMEngines.h"
#include "algo/vcall/pairhmm/ReadModels.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VariantContext.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>

namespace {

// Must be a name listed in kEngines, or every PairHMM constructor would throw when phmm is unset.
constexpr const char* kDefaultEngine = "fhrneon";
// Below this a float result may have underflowed.
constexpr double kFloatUnderflowBound = -64.12;

// pcrErrorRate runs first and throws for a code outside 0 to 3. Code 0 leaves indelQualModel
// unset, so its rate of 0 never reaches init, where it would be a divisor.
std::unique_ptr<HaploModel> haploModel(int32_t pcrCode)
{
    double rate = pcrErrorRate(pcrCode);
    auto model = std::make_unique<HaploModel>();
    if (pcrCode != 0) {
        auto curve = std::make_unique<OriginalIndelQualModel>();
        curve->init(rate);
        model->indelQualModel = std::move(curve);
    }
    return model;
}

std::unique_ptr<HaploModel> haploModel(const char* path)
{
    auto model = std::make_unique<HaploModel>();
    model->indelQualModel = std::make_unique<IndelQualCalTable>(path);
    return model;
}

std::unique_ptr<PairHMM::Model> tumorNormalModel(std::unique_ptr<HaploModel> tumor,
                                                  std::unique_ptr<HaploModel> normal, NormalSample sample)
{
    auto model = std::make_unique<TumorNormalModel>(sample.index, std::move(*tumor), std::move(*normal));
    // Only the normal side gets this setting here; the tumor model is passed on as it was built.
    model->normalModel.setParam({{"mapQualCap", 60}});
    return model;
}

template <class E>
std::unique_ptr<PairHMM::Engine> makeEngine()
{
    return std::make_unique<E>();
}

struct EngineEntry {
    const char* name;
    std::unique_ptr<PairHMM::Engine> (*make)();
};

// The first letter is significant: threadEngine replaces it with 'd' to find the double twin of a
// float engine. A float entry without a matching 'd' entry would get no twin, and its low scores
// would stay as computed.
const EngineEntry kEngines[] = {
    {"drh", makeEngine<EngineRH<double>>},         {"frh", makeEngine<EngineRH<float>>},
    {"dhr", makeEngine<EngineHR<double>>},         {"fhr", makeEngine<EngineHR<float>>},
    {"drhneon", makeEngine<EngineRHNEON<double>>}, {"frhneon", makeEngine<EngineRHNEON<float>>},
    {"dhrneon", makeEngine<EngineHRNEON<double>>}, {"fhrneon", makeEngine<EngineHRNEON<float>>},
};

// The calling thread's engines; released at thread exit, twin first.
struct ThreadEngineSlots {
    std::unique_ptr<PairHMM::Engine> primary;
    std::unique_ptr<PairHMM::Engine> twin;
    ~ThreadEngineSlots()
    {
        twin.reset();
        primary.reset();
    }
};

// One pair per thread, so engines can keep state between calls without a lock.
thread_local ThreadEngineSlots t_engines;

// One haplotype as the computation compares it: padded when its flags ask.
struct WorkEntry {
    const uint8_t* bases;
    int32_t length;
    int32_t index;
};

// memcmp orders by unsigned byte value. When one sequence is a prefix of the other the shorter
// comes first, as "ACG" before "ACGT".
bool basesBefore(const WorkEntry& a, const WorkEntry& b)
{
    int32_t common = std::min(a.length, b.length);
    if (int c = std::memcmp(a.bases, b.bases, size_t(common)))
        return c < 0;
    return a.length < b.length;
}

// Padded copies of the haplotypes that ask for padding, in storage, and the
// working list sorted by bases, so neighbours share long prefixes.
std::vector<WorkEntry> workingList(const std::vector<Allele>& haplotypes, int32_t pad, std::vector<uint8_t>& storage)
{
    // The full size is reserved before any copy is made, because the entries keep pointers into
    // storage and a later resize would invalidate them. Counting two pads for a haplotype padded
    // on one side only overestimates. The caller must keep both storage and the haplotypes' own
    // bases alive while it uses the list.
    size_t total = 0;
    for (const Allele& h : haplotypes)
        if (h.flags & (PHMM_HAP_PAD_FRONT | PHMM_HAP_PAD_BACK))
            total += size_t(std::max(h.length, 0)) + 2 * size_t(pad);
    storage.resize(total);
    std::vector<WorkEntry> list;
    list.reserve(haplotypes.size());
    uint8_t* out = storage.data();
    for (size_t k = 0; k < haplotypes.size(); ++k) {
        const Allele& h = haplotypes[k];
        const int32_t length = std::max(h.length, 0);
        if (!(h.flags & (PHMM_HAP_PAD_FRONT | PHMM_HAP_PAD_BACK))) {
            list.push_back(WorkEntry{h.bases, length, int32_t(k)});
            continue;
        }
        uint8_t* begin = out;
        if (h.flags & PHMM_HAP_PAD_FRONT)
            out = std::fill_n(out, pad, uint8_t('Z'));
        if (length > 0)
            out = std::copy_n(h.bases, length, out);
        if (h.flags & PHMM_HAP_PAD_BACK)
            out = std::fill_n(out, pad, uint8_t('Z'));
        // With pad 2 and both flags, "ACG" becomes "ZZACGZZ" with length 7. The index remembers
        // the haplotype's original place, since the sort below moves the entries.
        list.push_back(WorkEntry{begin, int32_t(out - begin), int32_t(k)});
    }
    // Stable, so haplotypes with equal bases stay in input order and the order of computation is
    // repeatable.
    std::stable_sort(list.begin(), list.end(), basesBefore);
    return list;
}

// Reads fill some fields on first use without a lock; filling them here, on
// the thread that owns the reads, leaves the pool tasks only reading.
void fillLazyReadFields(const std::vector<ReadClip>& clips)
{
    for (const ReadClip& clip : clips) {
        for (Read* read : {clip.read, clip.mate ? clip.mate->read : nullptr}) {
            if (!read)
                continue;
            // The return values are dropped on purpose: the calls matter for the fields they fill.
            read->getBases();
            read->getQuals();
            read->getBI();
            read->getBD();
        }
    }
}

// Prints the bases as compared, padding included, which is why it takes them from the work entry
// and only the flag from the allele. They carry a length and no terminator, hence fwrite.
void writeHaplotypeLine(const Allele& h, const WorkEntry& e)
{
    std::fprintf(stderr, "%s\t", (h.flags & PHMM_HAP_REF) ? "REF" : "HAP");
    std::fwrite(e.bases, 1, size_t(e.length), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

// ---- PairHMM ----

PairHMM::PairHMM(std::unique_ptr<Model> model) : model_(std::move(model)) { engineSetting(); }

// This and the constructors below delegate to the one taking a model, whose engineSetting() call
// makes an unknown phmm value throw at construction, before any read is scored.
PairHMM::PairHMM(IndelGapPenalty gaps) : PairHMM(std::unique_ptr<Model>(std::make_unique<IndelModel>(gaps))) {}

PairHMM::PairHMM(int32_t pcrCode) : PairHMM(std::unique_ptr<Model>(haploModel(pcrCode))) {}

PairHMM::PairHMM(const char* pcrModelPath) : PairHMM(std::unique_ptr<Model>(haploModel(pcrModelPath))) {}

PairHMM::PairHMM(int32_t pcrCode, NormalSample normal)
    : PairHMM(tumorNormalModel(haploModel(pcrCode), haploModel(pcrCode), normal))
{
}

// Tumor and normal each own a separate model, so the file is loaded twice.
PairHMM::PairHMM(const char* pcrModelPath, NormalSample normal)
    : PairHMM(tumorNormalModel(haploModel(pcrModelPath), haploModel(pcrModelPath), normal))
{
}

PairHMM::~PairHMM() = default;

// Changes the model in place. Pool tasks refer to the same PairHMM, so parameters must be set
// before a computation starts.
bool PairHMM::setParam(const std::map<std::string, double>& params) { return model_->setParam(params); }

PairHMM::Engine::~Engine() = default;
PairHMM::Model::~Model() = default;

// The match is exact and case-sensitive, and an unknown name gives null. A new engine still needs
// init before it can score.
std::unique_ptr<PairHMM::Engine> PairHMM::newEngine(const std::string& name)
{
    for (const EngineEntry& e : kEngines)
        if (name == e.name)
            return e.make();
    return nullptr;
}

const char* PairHMM::engineNames()
{
    // Built once on first use and kept until program exit, so the returned pointer stays valid.
    static const std::string names = [] {
        std::string text;
        for (const EngineEntry& e : kEngines)
            text += (text.empty() ? "" : ", ") + std::string(e.name);
        return text;
    }();
    return names.c_str();
}

// An unset variable selects the default, but one set to an empty string matches no engine and
// throws. The engine made for the check is discarded at once.
std::string PairHMM::engineSetting()
{
    const char* value = std::getenv("phmm");
    std::string name = value ? value : kDefaultEngine;
    if (!newEngine(name))
        throw InvalidArgument("Unknown PairHMM engine in phmm: \"" + name + "\" (expected one of " + engineNames() +
                              ")");
    return name;
}

PairHMM::ThreadEngines PairHMM::threadEngine()
{
    // The setting is read only when the thread has no engines yet; a later change of phmm goes
    // unnoticed until releaseThreadEngines.
    if (!t_engines.primary) {
        std::string name = engineSetting();
        std::unique_ptr<Engine> twin;
        // "fhrneon" gets the twin "dhrneon". An engine that is already double gets none.
        if (name[0] != 'd')
            twin = newEngine("d" + name.substr(1));
        // Both engines exist before the twin is stored, and a throw while building either leaves
        // primary null, so the next call starts over.
        t_engines.primary = newEngine(name);
        t_engines.twin = std::move(twin);
    }
    return ThreadEngines{t_engines.primary.get(), t_engines.twin.get()};
}

// Affects the calling thread only, and leaves pointers obtained earlier from threadEngine
// dangling.
void PairHMM::releaseThreadEngines()
{
    t_engines.twin.reset();
    t_engines.primary.reset();
}

// ---- computation ----

void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                            const std::vector<Allele>& haplotypes, double* matrix, uint32_t first, uint32_t last,
                            int32_t debug)
{
    // Tested before threadEngine so that an empty job creates no engines.
    if (haplotypes.empty() || first >= last)
        return;
    PairHMM::ThreadEngines engines = PairHMM::threadEngine();
    computeReadLikelihoods(hmm, clips, haplotypes, matrix, first, last, debug, *engines.primary, engines.twin);
}

void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                            const std::vector<Allele>& haplotypes, double* matrix, uint32_t first, uint32_t last,
                            int32_t debug, PairHMM::Engine& primary, PairHMM::Engine* twin)
{
    const int64_t H = int64_t(haplotypes.size());
    if (H == 0 || first >= last)
        return;
    ALWAYS_ASSERT(last <= clips.size());
    // The padding of every clip, not only the range's: the longest haplotype
    // sets the engines' scale, and chunks must not change a value.
    int32_t pad = 0;
    for (const ReadClip& clip : clips)
        pad = std::max({pad, int32_t(clip.leftPad), int32_t(clip.rightPad)});
    int32_t maxRead = 0;
    for (uint32_t r = first; r < last; ++r) {
        int32_t start, end;
        clips[r].paddedRange(start, end);
        maxRead = std::max(maxRead, end - start);
    }
    // Stays -1 when no haplotype is flagged as reference; with several, the last one wins.
    int32_t ref = -1, maxHap = 0;
    for (int64_t h = 0; h < H; ++h) {
        const Allele& a = haplotypes[h];
        if (a.flags & PHMM_HAP_REF)
            ref = int32_t(h);
        // Must agree with the lengths workingList produces, because the engines are sized by this
        // maximum. A length of 100 with pad 10 at the front only gives 110.
        int32_t length = std::max(a.length, 0) + ((a.flags & PHMM_HAP_PAD_FRONT) ? pad : 0) +
                         ((a.flags & PHMM_HAP_PAD_BACK) ? pad : 0);
        maxHap = std::max(maxHap, length);
    }
    std::vector<uint8_t> padded;
    const std::vector<WorkEntry> list = workingList(haplotypes, pad, padded);
    const PairHMM::Model& model = hmm.model();
    const size_t scratch = model.bufferSize(maxRead);
    primary.init(maxRead, maxHap, scratch);
    bool twinReady = false;
    // The extra byte keeps data() non-null when all reads of the range are empty.
    std::vector<uint8_t> readBuffer(size_t(maxRead) + 1);
    for (uint32_t r = first; r < last; ++r) {
        // Uses the read's index in clips, not in the range, so tasks on separate ranges never
        // write the same row.
        double* row = matrix + int64_t(r) * H;
        // NaN in the first cell marks a read to skip, and its row is left untouched, without
        // adjustment. The caller must therefore initialise the matrix before the call.
        if (std::isnan(row[0]))
            continue;
        // A negative debug selects all cells, 0 none, and a positive one a single cell counted
        // from 1. With H = 4, debug 7 means cell 6, which is read 1 and haplotype 2.
        const bool readDebug = debug < 0 || (debug > 0 && (int64_t(debug) - 1) / H == int64_t(r));
        const int32_t L = model.loadRead(clips[r], primary, readDebug);
        const uint8_t* bases = L > 0 ? ReadClip::getBases(readBuffer.data(), clips[r]) : readBuffer.data();
        bool twinLoaded = false;
        for (const WorkEntry& e : list) {
            if (debug < 0 || (debug > 0 && int64_t(r) * H + e.index == int64_t(debug) - 1))
                writeHaplotypeLine(haplotypes[e.index], e);
            double s = primary.computeLikelihood(L, bases, e.length, e.bases, readDebug);
            // Without a twin the score stands, however low it is.
            if (s < kFloatUnderflowBound && twin) {
                // The twin is set up at the first low score of the range, so a range without one
                // never pays for it.
                if (!twinReady) {
                    twin->init(maxRead, maxHap, scratch);
                    twin->splitAsFresh();
                    twinReady = true;
                }
                // Loaded once per read: split as fresh, each result keeps the
                // bits of a reload (the debug dump keeps its line per reload).
                if (!twinLoaded || readDebug)
                    model.loadRead(clips[r], *twin, readDebug);
                twinLoaded = true;
                s = twin->computeLikelihood(L, bases, e.length, e.bases, readDebug);
            }
            // Undoes the sort: the score goes to the haplotype's original column.
            row[e.index] = s;
        }
        // Runs once the row is complete, and ref is a column in the caller's haplotype order, not
        // in the sorted list.
        model.adjustLikelihoods(clips[r], row, int32_t(H), ref);
    }
}

void computeReadLikelihoodsInChunks(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                                    const std::vector<Allele>& haplotypes, double* matrix, thread_coop* pool,
                                    int64_t chunkSize, int32_t debug)
{
    const int64_t H = int64_t(haplotypes.size());
    const int64_t reads = int64_t(clips.size());
    if (H == 0 || reads == 0)
        return;
    // chunkSize counts matrix cells, not reads. Without a pool, with a size below 1, or when one
    // chunk would hold everything, the calling thread does the work itself.
    if (!pool || chunkSize < 1 || chunkSize >= reads * H) {
        computeReadLikelihoods(hmm, clips, haplotypes, matrix, 0, uint32_t(reads), debug);
        return;
    }
    fillLazyReadFields(clips);
    // Rounded up to whole reads, so it is at least 1. A chunkSize of 100 with 30 haplotypes gives
    // 129 / 30 = 4 reads, or 120 cells.
    const int64_t perChunk = (chunkSize + H - 1) / H;
    std::vector<std::future<void>> done;
    for (int64_t first = 0; first < reads; first += perChunk) {
        // The last range may be shorter: 10 reads at 4 per chunk give 0-4, 4-8 and 8-10, with the
        // end excluded.
        uint32_t a = uint32_t(first), b = uint32_t(std::min(reads, first + perChunk));
        done.push_back(pool->submit([&hmm, &clips, &haplotypes, matrix, a, b, debug] {
            computeReadLikelihoods(hmm, clips, haplotypes, matrix, a, b, debug);
        }));
    }
    // Every task must end before the caller's data goes away.
    std::exception_ptr error;
    // A failure does not stop the loop, since the remaining tasks still use the captured
    // references. Only the first exception is kept, and after it is rethrown the matrix may be
    // partly filled.
    for (std::future<void>& f : done) {
        try {
            pool->wait(f);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

// Reads "name=value" pairs separated by commas; empty text leaves the model as it is.
void applyPhmmParam(PairHMM& hmm, const std::string& stage, const std::string& text)
{
    if (text.empty())
        return;
    std::vector<std::string> items;
    split(text, ",", items);
    std::map<std::string, double> params;
    // An empty item (",,", or a leading ",") is malformed; split already
    // drops the one after a trailing ",".
    for (const std::string& item : items) {
        const size_t eq = item.find('=');
        // Name and value must both be non-empty, so "=1" and "a=" fail. The first '=' separates
        // them.
        bool ok = eq != std::string::npos && eq > 0 && eq + 1 < item.size();
        double v = 0;
        if (ok) {
            // strtod's whole text (hexadecimal too) but for a leading blank; finite.
            const char* number = item.c_str() + eq + 1;
            ok = !std::isspace(static_cast<unsigned char>(*number)) &&
                 isNumber(readWholeReal(number, -DBL_MAX, DBL_MAX, v, NumberRule::kLibrary));
        }
        if (!ok)
            throw InvalidArgument(stage + ": invalid phmm_param format " + text);
        // A repeated name keeps its last value.
        params[item.substr(0, eq)] = v;
    }
    // Called once after all items have parsed, so a malformed item throws before the model is
    // touched.
    if (!hmm.setParam(params))
        throw InvalidArgument(stage + ": invalid phmm_param settings " + text);
}
