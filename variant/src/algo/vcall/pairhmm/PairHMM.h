// Read-versus-haplotype likelihoods under a pair hidden Markov model
// (PairHMM): the object a calling stage builds and configures, the read model
// it owns, the computing engines and the computation over a region's reads.
//
// Life cycle: a stage builds its PairHMM once while parsing its options and
// applies "phmm_param" right after; during a computation the PairHMM and its
// model are only read, by any number of pool threads. Each thread computes
// with its own engines (threadEngine), so no lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Allele;
struct ReadClip;
class thread_coop;

// The gap penalties of the pileup caller's read model (IndelModel).
struct IndelGapPenalty {
    uint8_t gop = 45;   // gap-open quality
    uint8_t gcp = 10;   // gap-continuation quality
};

// The read-group sample index of the normal sample of a tumor/normal model.
struct NormalSample {
    int32_t index = -1;
};

class PairHMM {
public:
    class Engine;
    class Model;
    struct ThreadEngines;

    // Each constructor checks the "phmm" environment setting (throws
    // InvalidArgument naming the valid engines when it names none) and builds
    // the model:
    // IndelModel with these penalties.
    explicit PairHMM(IndelGapPenalty gaps);
    // HaploModel with the built-in indel quality model of a PCR code
    // (0 none, 1 hostile, 2 aggressive, 3 conservative); InvalidArgument
    // outside 0..3.
    explicit PairHMM(int32_t pcrCode);
    // HaploModel with the indel quality model loaded from a PCR indel model
    // file; RuntimeError when it cannot be read or is invalid.
    explicit PairHMM(const char* pcrModelPath);
    // TumorNormalModel: both sides as above; the normal side's base
    // qualities are capped at 60 ("mapQualCap").
    PairHMM(int32_t pcrCode, NormalSample normal);
    PairHMM(const char* pcrModelPath, NormalSample normal);
    virtual ~PairHMM();
    PairHMM(const PairHMM&) = delete;
    PairHMM& operator=(const PairHMM&) = delete;

    // Applies a parameter map to the model; false when any key was rejected
    // (each rejection is written to standard error, the key keeps its value,
    // the other keys are still applied). Must not overlap a computation.
    bool setParam(const std::map<std::string, double>& params);

    const Model& model() const { return *model_; }

    // The engine of a name: "drh", "frh", "dhr", "fhr" (scalar, read-major or
    // haplotype-major, double or float) and the vector forms "drhneon",
    // "frhneon", "dhrneon", "fhrneon"; null for any other name.
    static std::unique_ptr<Engine> newEngine(const std::string& name);
    // The valid engine names, comma-separated, for messages.
    static const char* engineNames();
    // The engine named by the environment variable "phmm" ("fhrneon" when
    // unset); throws InvalidArgument when it names none.
    static std::string engineSetting();

    // The calling thread's engines, made at its first call from the "phmm"
    // setting and kept until the thread ends: the primary engine and, for a
    // float engine, its double twin ("f…" -> "d…"; none for "d…").
    static ThreadEngines threadEngine();
    // Deletes the calling thread's twin, then its primary engine; run at
    // thread exit.
    static void releaseThreadEngines();

protected:
    explicit PairHMM(std::unique_ptr<Model> model);

private:
    std::unique_ptr<Model> model_;
};

struct PairHMM::ThreadEngines {
    Engine* primary = nullptr;
    Engine* twin = nullptr;   // null for a double primary
};

// The interface between a read model and an engine. An engine serves one
// thread and is reused for every read: init lays out its storage for the
// longest read and haplotype of a computation, setReadBase loads one read,
// computeLikelihood scores the loaded read against one haplotype at a time,
// reusing the work shared with the previous haplotype of the same read.
class PairHMM::Engine {
public:
    virtual ~Engine();

    // Storage for reads up to maxReadLength and haplotypes up to
    // maxHaplotypeLength bases, and scratchBytes of scratch for the model.
    // Forgets the previous haplotype. Buffers only grow.
    virtual void init(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes) = 0;
    // Stores the transition and prior values of read position i (0 <= i <
    // readLength) from phred values 0..127: base quality, insertion and
    // deletion gap-open qualities, gap continuation. Position 0 starts a new
    // read and forgets the previous haplotype.
    virtual void setReadBase(int32_t readLength, int32_t i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                             uint8_t gapCont) = 0;
    // log10 P(read | haplotype) with the read free to start at any of the
    // haplotype's positions, for the loaded read of readLength bases (at most
    // the initialised maximum) against the haplotype's n bases. 0 for a read
    // of no base; minus infinity for a haplotype of no base. The previous
    // haplotype's bases must stay as they were while the same read is
    // scored: they are compared to find the columns to reuse. With debug
    // set, the scaled sums are written to standard error.
    virtual double computeLikelihood(int32_t readLength, const uint8_t* readBases, int32_t n,
                                     const uint8_t* haplotype, bool debug) = 0;
    // From now on every haplotype is split where a fresh computation splits
    // it, so each result keeps the bits of loading the read again while the
    // columns shared with the previous haplotype are still reused. Engines
    // that reuse nothing keep the default.
    virtual void splitAsFresh() {}

    // The scratch bytes a model fills while loading a read.
    uint8_t* scratch() { return scratch_.data(); }

protected:
    std::vector<uint8_t> scratch_;
    int32_t maxReadLength_ = 0;
    int32_t maxHaplotypeLength_ = 0;
};

// A read model: turns one read into the engine's per-position values and
// post-processes the read's row of likelihoods. Read-only during a
// computation.
class PairHMM::Model {
public:
    virtual ~Model();
    // Applies the keys this model knows, in its own order; false when any was
    // rejected.
    virtual bool setParam(const std::map<std::string, double>& params) = 0;
    // Scratch bytes the engine must hold for reads up to n bases.
    virtual size_t bufferSize(int32_t n) const = 0;
    // Hands every position of the clip to the engine (setReadBase) and
    // returns the read length used; with debug set, writes the read's line
    // to standard error.
    virtual int32_t loadRead(const ReadClip& clip, Engine& engine, bool debug) const = 0;
    // Adjusts the read's row of n log10 likelihoods in place; ref is the
    // reference haplotype's index, -1 if none.
    virtual void adjustLikelihoods(const ReadClip& clip, double* row, int32_t n, int32_t ref) const = 0;
};

// Flags of the haplotypes handed to computeReadLikelihoods (Allele::flags).
enum : uint32_t {
    PHMM_HAP_REF = 1,        // the reference haplotype
    PHMM_HAP_PAD_FRONT = 2,  // compare with the reads' front padding
    PHMM_HAP_PAD_BACK = 4,   // compare with the reads' back padding
};

// Fills rows first..last-1 of matrix (row-major, one row per clip of clips,
// one column per haplotype) with the log10 likelihood of each read given
// each haplotype, adjusted by the model. A row whose column 0 is NaN is
// skipped; the model marks a poorly modelled read with a NaN (sign bit
// clear) in column 0. Float results below -64.12 are recomputed with the
// thread's double twin. Ranges that do not overlap may run at once on
// different threads, and no cut into ranges changes a value (the padding
// of every clip, not only the range's, sizes the haplotypes); on threads
// other than the reads' owner, their lazily filled fields must be filled
// already (computeReadLikelihoodsInChunks does). Nothing happens without
// haplotypes. debug: 0 none;
// negative: every read and pair; v > 0: the read (v - 1) / H and the pair
// whose flat index r * H + h is v - 1.
void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                            const std::vector<Allele>& haplotypes, double* matrix, uint32_t first, uint32_t last,
                            int32_t debug);
// The same with the given engines instead of the thread's; twin may be null.
void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                            const std::vector<Allele>& haplotypes, double* matrix, uint32_t first, uint32_t last,
                            int32_t debug, PairHMM::Engine& primary, PairHMM::Engine* twin);

// Every row of the matrix, cut into ranges of ceil(chunkSize / H) reads run
// as tasks of pool; one call when pool is null, chunkSize < 1 or chunkSize is
// at least the number of cells. The reads' fields that fill on first use are
// filled first, on the calling thread (their owner). Rethrows a task's
// exception after all have finished. The result does not depend on the cut.
void computeReadLikelihoodsInChunks(const PairHMM& hmm, const std::vector<ReadClip>& clips,
                                    const std::vector<Allele>& haplotypes, double* matrix, thread_coop* pool,
                                    int64_t chunkSize, int32_t debug);

// Applies the text of a stage's "phmm_param" option: items "key=value"
// separated by commas, values decimal numbers, a later item replacing an
// earlier one of the same key; an empty text applies nothing. Throws
// InvalidArgument "<stage>: invalid phmm_param format <text>" for a
// malformed item and "<stage>: invalid phmm_param settings <text>" when the
// model rejects a value.
void applyPhmmParam(PairHMM& hmm, const std::string& stage, const std::string& text);
