// A test-only Kaltrin ("_KaltrinPieces") that lists every active-region piece
// its caller engines accept, on standard error:
//   "piece TAB contig TAB begin + 1 TAB end TAB depth"
// Options and output are the Kaltrin stage's.
#include <mutex>
#include <string>

#include "algo/onco/Kaltrin.h"
#include "readdata/reference/Interval.h"

namespace {

void printPiece(const Interval& piece, int32_t depth)
{
    const std::string line = "piece\t" + std::string(piece.contig) + "\t" + std::to_string(piece.start + 1) + "\t" +
                             std::to_string(piece.end) + "\t" + std::to_string(depth) + "\n";
    std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
    fputs(line.c_str(), stderr);
}

class PiecesStage : public Kaltrin {
public:
    PiecesStage(const AlgoContext& ctx, int argc, char** argv) : Kaltrin(ctx, argc, argv)
    {
        TNhaplotyperNovoBase::Engine::setPieceHook(printPiece);
    }
};

TemplateAlgoBuilder<PiecesStage> piecesStageBuilder("_KaltrinPieces", "_KaltrinPieces");

} // namespace
