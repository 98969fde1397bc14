/*
 * The regular-expression filter in a build without RE2: every pattern is
 * refused (NoRegex) before the run, so that nothing below is ever reached
 * by a run.
 */
#include "regex_calls.h"

FilterRefusal CheckRegex(const FilterSettings*, char* reason, size_t reasonSize)
{
    if (reason && reasonSize)
        reason[0] = 0;
    return FilterRefusal::NoRegex;
}

RunResult CompileRegex(const FilterSettings*, const Platform*, RegexProgram** program, uint64_t* missing)
{
    *program = nullptr;
    *missing = 0;
    return RunResult::OutOfMemory;
}

void FreeRegex(const Platform*, RegexProgram** program) { *program = nullptr; }

bool RegexMatches(RegexProgram*, const uint8_t*, size_t) { return false; }

bool RegexLostAnswer(const RegexProgram*) { return false; }
