/*
 * The cutting loops built for SSE2, and the choice between them and the
 * AVX2 build (cut_loops_avx2.cpp), made once per run (RunState.wide).
 */
#include "cut_loops.h"

namespace {

bool plainOnly = false; /* set by tests alone, before their runs */

} // namespace

bool routing::WideCutLoops()
{
#if defined(VENDREL_WIDE_CUT)
    return !plainOnly && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void routing::UsePlainCutLoops(bool plain) { plainOnly = plain; }

RunResult routing::CutAndRoute(RunState* run, size_t dataEnd, size_t scanned)
{
#if defined(VENDREL_WIDE_CUT)
    if (run->wide)
        return CutAndRouteWide(run, dataEnd, scanned);
#endif
    return CutAndRouteByKind(run, dataEnd, scanned);
}

bool routing::FilterWantsWorkers(const RunState* run) { return WantsWorkersByKind(run); }

RunResult routing::CopyFilterForWorker(const RunState* run, PreparedFilter* copy)
{
    return CopyForWorkerByKind(run, copy);
}

void routing::ReleaseWorkerFilter(const RunState* run, PreparedFilter* copy) { ReleaseWorkerCopyByKind(run, copy); }
