#include "readdata/filters/PrimerAligner.h"

namespace {

// A function-local static: installers run during static initialisation, in
// an order across files that nothing fixes.
PrimerAlignFunction& slot()
{
    static PrimerAlignFunction align = nullptr;
    return align;
}

}  // namespace

void installPrimerAligner(PrimerAlignFunction align) { slot() = align; }

PrimerAlignFunction primerAligner() { return slot(); }
