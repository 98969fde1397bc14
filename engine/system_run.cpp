/*
 * The run as both programs make it: the system's own file layer and chunks
 * of at most 64 MiB.
 */
#include "platform.h"
#include "vendrel.h"

RunResult RunRoutingJob(const RoutingJob* job, RunReport* report)
{
    return RunRoutingJobWith(job, SystemPlatform(), MaxChunkSize, report);
}
