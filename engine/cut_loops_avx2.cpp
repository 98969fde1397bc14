/*
 * The cutting loops once more, built with AVX2 (see engine/CMakeLists.txt):
 * LineEndMask then takes 32 bytes per compare. The run calls them only when
 * the processor has AVX2 (measured against SSE2: bench/designs.md,
 * "Measurements moved out of the code"). The Windows build has the SSE2
 * loops only.
 */
#include "cut_loops.h"

RunResult routing::CutAndRouteWide(RunState* run, size_t dataEnd, size_t scanned)
{
    return CutAndRouteByKind(run, dataEnd, scanned);
}
