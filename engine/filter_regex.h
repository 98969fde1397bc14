/*
 * The regular-expression filter's rule: a text passes when it holds a
 * match of the pattern, in RE2's syntax. The whole text is matched: a NUL
 * is a byte like any other, and ^ and $ match at the text's start and end
 * only (the text never holds its line end). RE2 matches in time linear in
 * the text, whatever the pattern. Any record could go either way: every
 * record is cut and asked (the dense loop), as for Length.
 *
 * The compiled pattern is made in Prepare, inside the run, and given back
 * in Release; the calls into RE2 are regex_calls.cpp's.
 */
#ifndef VENDREL_ENGINE_FILTER_REGEX_H
#define VENDREL_ENGINE_FILTER_REGEX_H

#include "filter.h"
#include "regex_calls.h"

namespace {

struct RegexRule {
    static FilterRefusal Check(const FilterSettings* settings, char* reason, size_t reasonSize)
    {
        if (!settings->pattern || !settings->pattern[0])
            return FilterRefusal::PatternMissing;
        return CheckRegex(settings, reason, reasonSize);
    }

    static RunResult Prepare(const FilterSettings* settings, const Platform* os, PreparedFilter* f)
    {
        f->regex = RegexPrepared{};
        return CompileRegex(settings, os, &f->regex.program, &f->missingBlock);
    }

    static void Release(const Platform* os, PreparedFilter* f) { FreeRegex(os, &f->regex.program); }

    static constexpr bool searchesCopy = false;
    static constexpr bool findsExceptions = false;

    static bool Passes(const PreparedFilter* f, const uint8_t* text, size_t length)
    {
        return RegexMatches(f->regex.program, text, length);
    }

    static bool LostAnswer(const PreparedFilter* f) { return RegexLostAnswer(f->regex.program); }
};

} // namespace

#endif
