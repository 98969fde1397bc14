/*
 * The run as the Windows programs make it: the system's own file layer and
 * chunks of at most 64 MiB. (The POSIX layer makes its own, with a record
 * per run: platform_posix.cpp.)
 */
#include "platform.h"
#include "vendrel.h"

RunResult RunRoutingJob(const RoutingJob* job, RunReport* report)
{
    return RunRoutingJobWith(job, SystemPlatform(), MaxChunkSize, report);
}
