// The engine kinds behind SWPairwiseAlignment: the legacy full-matrix engine,
// the two scalar row engines and their vector forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/SWPairwiseAlignment.h"
#include "base/simd/SimdLevel.h"

namespace SMITHWATERMAN {

/// "stitch" (default 0: 0 off, 1 on with reuse, other values on without reuse)
/// and "swdbg" (default 0), read from the environment once. An engine starts
/// with the environment's stitch mode (SWEngine::setStitch).
/// Stitching is off by default because the stitched method is scalar: with
/// the default vector engine, path CIGARs of 64 haplotypes take about a third
/// of the time without it (variant/bench/path_cigar_bench.cpp).
int swStitch();
int swDebug();

/// Alignments of more cells than this keep their trace in 4 bits a cell
/// instead of a byte (not the local strategy, whose codes take 5 bits), unless
/// their Parameters::packCells says otherwise. Results never depend on it.
constexpr int64_t kDefaultPackCells = int64_t(1) << 26;
/// Alignments of more cells than this keep no whole trace: the fill keeps its
/// row state every few rows and the traceback fills one block of rows again at
/// a time, so every cell is computed twice; Parameters::blockCells may replace
/// it. Results never depend on it.
constexpr int64_t kDefaultBlockCells = int64_t(1) << 28;

/// Grown on demand, never shrunk; its contents may not survive a growth. Its
/// memory is mapped for it alone, so that it leaves the process with it
/// instead of staying in the allocator's pools.
class WorkBuffer {
public:
    WorkBuffer() = default;
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    ~WorkBuffer();
    /// At least bytes bytes, 64-byte aligned; throws std::bad_alloc.
    uint8_t* reserve(size_t bytes);

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

/// Legacy full-matrix engine: byte equality for letters without a matrix, and
/// the "swcap" replay dumps on standard output.
class SWEngineOrig : public SWEngine {
public:
    std::unique_ptr<SWEngine> newInstance() const override;
    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
               const uint8_t* alt, int32_t alt_len, const Parameters& param,
               OVERHANG_STRATEGY strategy) override;
    void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len, const Parameters& param,
                      OVERHANG_STRATEGY strategy) override;
    void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
               int32_t split) override;

private:
    void alignNoDump(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                     const uint8_t* alt, int32_t alt_len, const Parameters& param,
                     OVERHANG_STRATEGY strategy);
    void dumpReference(const uint8_t* ref, int32_t ref_len, const Parameters& param, OVERHANG_STRATEGY strategy,
                       int32_t len);
    void dumpSequence(const SWPairwiseAlignmentResult& result, const uint8_t* alt, int32_t alt_len);

    const uint8_t* ref_ = nullptr;
    int32_t refLen_ = 0;
    const Parameters* param_ = nullptr;
    OVERHANG_STRATEGY strategy_ = OVERHANG_CLIP;
    // The reference of the last header dumped, compared by direct aligns.
    const uint8_t* dumpRef_ = nullptr;
    int32_t dumpRefLen_ = 0;
    int32_t dumpWeights_[4] = {0, 0, 0, 0};
    OVERHANG_STRATEGY dumpStrategy_ = OVERHANG_CLIP;
};

/// Shared state of the row engines: the remembered reference and one work buffer.
class SWEngineBase : public SWEngine {
public:
    void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len, const Parameters& param,
                      OVERHANG_STRATEGY strategy) override;
    void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
               int32_t split) override;
    using SWEngine::align;

protected:
    const uint8_t* ref_ = nullptr;
    int32_t refLen_ = 0;
    int32_t maxLen_ = 0;
    const Parameters* param_ = nullptr;
    OVERHANG_STRATEGY strategy_ = OVERHANG_CLIP;
    WorkBuffer work_;
};

/// Row engine with reference positions in the outer loop.
class SWEngineRA : public SWEngineBase {
public:
    std::unique_ptr<SWEngine> newInstance() const override;
    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
               const uint8_t* alt, int32_t alt_len, const Parameters& param,
               OVERHANG_STRATEGY strategy) override;
    using SWEngineBase::align;
};

/// Row engine with alternate positions in the outer loop; also aligns many
/// alternates against one remembered reference by the stitched method, reusing
/// the rows of prefixes and suffixes shared with the previous alternate.
class SWEngineAR : public SWEngineBase {
public:
    std::unique_ptr<SWEngine> newInstance() const override;
    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
               const uint8_t* alt, int32_t alt_len, const Parameters& param,
               OVERHANG_STRATEGY strategy) override;
    void setReference(const uint8_t* ref, int32_t ref_len, int32_t max_len, const Parameters& param,
                      OVERHANG_STRATEGY strategy) override;
    /// Stops the process when alt_len exceeds the remembered maximum length.
    void align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
               int32_t split) override;
    using SWEngineBase::align;

protected:
    struct Candidate {
        int32_t row;  ///< last forward alternate row of the crossing, or the start row
        int32_t col;  ///< reference column
        int32_t state;
    };
    struct Node {
        int32_t row, col, state;
    };

    /// Marks, from the join candidates, every optimal way through the backward
    /// rows and finds the end cell; returns its row and column (alternate, reference).
    void lookahead(const uint8_t* alt, int32_t alt_len, int32_t fwd, int32_t score,
                   int32_t& endRow, int32_t& endCol);
    /// Walks from the end cell through the marks and the forward trace.
    void backtrack(const uint8_t* alt, int32_t alt_len, int32_t fwd, int32_t endRow, int32_t endCol,
                   SWPairwiseAlignmentResult& result);

    // Stitched state, laid out by setReference in its own buffer so that direct
    // alignments in between do not overwrite it.
    WorkBuffer stitchWork_;
    bool stitched_ = false;
    int stitchMode_ = 0;
    int32_t profRows_ = 0;
    int32_t* prof_ = nullptr;        ///< profRows_ x (n + 1)
    int32_t* fwdH_ = nullptr;        ///< (M + 1) x (n + 1)
    int32_t* fwdI_ = nullptr;        ///< insertion entering the next row, (M + 1) x (n + 1)
    int32_t* lastCol_ = nullptr;     ///< H at the last reference column per forward row
    int32_t* bwdH_ = nullptr;        ///< M x (n + 1), reversed coordinates
    int32_t* bwdI_ = nullptr;
    uint8_t* fwdTrace_ = nullptr;    ///< M x n row-engine codes
    uint8_t* bwdMoves_ = nullptr;    ///< M x (n + 1) optimal move sets
    uint8_t* marks_ = nullptr;       ///< M x (n + 1) lookahead marks
    int32_t* scratch_ = nullptr;     ///< n + 1
    std::vector<uint8_t> prefix_, suffix_;
    int32_t prefixLen_ = 0, suffixLen_ = 0, prevLen_ = 0;
    std::vector<Candidate> candidates_;
    std::vector<Node> stack_;
    std::vector<int32_t> visited_;
};

/// SWEngineRA computing 8, 16 or 32 cells per instruction (16-bit lanes of
/// the SIMD level it is given, capped at the processor's; see vectorLanes).
class SWEngineRANEON : public SWEngineRA {
public:
    SWEngineRANEON() : SWEngineRANEON(SimdLevel::AVX512) {}
    explicit SWEngineRANEON(SimdLevel level) : level_(usableSimdLevel(level)) {}
    std::unique_ptr<SWEngine> newInstance() const override;
    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
               const uint8_t* alt, int32_t alt_len, const Parameters& param,
               OVERHANG_STRATEGY strategy) override;
    using SWEngineRA::align;
    SimdLevel level() const { return level_; }

private:
    SimdLevel level_;
};

/// SWEngineAR computing 8, 16 or 32 cells per instruction as SWEngineRANEON;
/// the stitched method stays scalar.
class SWEngineARNEON : public SWEngineAR {
public:
    SWEngineARNEON() : SWEngineARNEON(SimdLevel::AVX512) {}
    explicit SWEngineARNEON(SimdLevel level) : level_(usableSimdLevel(level)) {}
    std::unique_ptr<SWEngine> newInstance() const override;
    void align(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
               const uint8_t* alt, int32_t alt_len, const Parameters& param,
               OVERHANG_STRATEGY strategy) override;
    using SWEngineAR::align;
    SimdLevel level() const { return level_; }

private:
    SimdLevel level_;
};

/// True when the vector engines can run these parameters in 16-bit lanes and
/// give the scalar results; otherwise they run their scalar parent.
bool vectorEngineApplies(const Parameters& param);

/// The lanes the vector engines use for these parameters at a SIMD level
/// (capped at the processor's): 32 (AVX-512BW), 16 (AVX2) or 8, the widest
/// whose 16-bit lanes hold the parameters' score differences; 0 when they run
/// their scalar parent.
int32_t vectorLanes(const Parameters& param, SimdLevel level);

/// The lanes as vectorLanes would choose them on a processor with every level:
/// what an engine of this level runs wherever it can.
int32_t lanesFitting(const Parameters& param, SimdLevel level);

}  // namespace SMITHWATERMAN
