// A test-only Kaltrin ("_KaltrinPieces") that lists every active-region piece
// its caller engines accept, on standard error:
//   "piece TAB contig TAB begin + 1 TAB end TAB depth"
// and at the end the evidence windows' totals (for benchmarks):
//   "evidence TAB positions TAB reaching the likelihood pass TAB reaching the normal pass"
// Options and output are the Kaltrin stage's.
#include <atomic>
#include <cinttypes>
#include <mutex>
#include <string>

#include "algo/onco/kaltrin/Kaltrin.h"
#include "readdata/reference/Interval.h"

namespace {

std::atomic<uint64_t> positions{0}, pass2{0}, pass3{0};

void printPiece(const Interval& piece, int32_t depth)
{
    const std::string line = "piece\t" + std::string(piece.contig) + "\t" + std::to_string(piece.start + 1) + "\t" +
                             std::to_string(piece.end) + "\t" + std::to_string(depth) + "\n";
    std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
    fputs(line.c_str(), stderr);
}

void countEvidence(uint32_t n, uint32_t second, uint32_t third)
{
    positions += n;
    pass2 += second;
    pass3 += third;
}

class PiecesStage : public Kaltrin {
public:
    PiecesStage(const AlgoContext& ctx, int argc, char** argv) : Kaltrin(ctx, argc, argv)
    {
        TNhaplotyperNovoBase::Engine::setPieceHook(printPiece);
        TNhaplotyperNovoBase::Engine::setEvidenceHook(countEvidence);
    }
    void done() override
    {
        Kaltrin::done();
        fprintf(stderr, "evidence\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n", positions.load(), pass2.load(),
                pass3.load());
    }
};

TemplateAlgoBuilder<PiecesStage> piecesStageBuilder("_KaltrinPieces", "_KaltrinPieces");

} // namespace
