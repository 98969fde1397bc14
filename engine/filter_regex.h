/*
 * The regular-expression filter's rule: a text passes when it holds a
 * match of the pattern, in RE2's syntax. The whole text is matched: a NUL
 * is a byte like any other, and ^ and $ match at the text's start and end
 * only (the text never holds its line end). RE2 matches in time linear in
 * the text, whatever the pattern.
 *
 * Where every match holds a literal (RegexLiteral, the prefilter), a text
 * without it fails unasked: the literal, searched across whole stretches
 * of records as Substring's pattern is (folding ASCII letters, since it is
 * in lower case), is the exception, and only a record that holds it is
 * matched (the sparse loop). Otherwise any record could go either way:
 * every record is cut and asked (the dense loop), and being costly, the
 * asking is shared among the filter workers (filter_workers.h).
 *
 * The compiled pattern is made in Prepare, inside the run, and given back
 * in Release; the calls into RE2 are regex_calls.cpp's.
 */
#ifndef VENDREL_ENGINE_FILTER_REGEX_H
#define VENDREL_ENGINE_FILTER_REGEX_H

#include "filter.h"
#include "filter_substring.h" /* FindPattern */
#include "line_ends.h"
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
        RunResult made = CompileRegex(settings, os, &f->regex.program, &f->missingBlock);
        if (made == RunResult::Done)
            FindRegexLiteral(settings, f->regex.program);
        return made;
    }

    static void Release(const Platform* os, PreparedFilter* f) { FreeRegex(os, &f->regex.program); }

    /* A filter worker's own copy (CopyRegex); Release gives it back. */
    static RunResult Copy(const PreparedFilter* f, const Platform* os, PreparedFilter* copy)
    {
        *copy = *f;
        return CopyRegex(f->regex.program, os, &copy->regex.program, &copy->missingBlock);
    }

    static constexpr bool searchesCopy = false;

    /* One answer costs far more than cutting its record. */
    static constexpr bool costly = true;

    /* A hit of the literal is the exception, where there is one. */
    static constexpr bool findsExceptions = true;
    static bool ExceptionsAreRare(const PreparedFilter* f)
    {
        size_t length = 0;
        RegexLiteral(f->regex.program, &length);
        return length > 0;
    }

    static const bool usual = false;

    static const uint8_t* NextException(const PreparedFilter* f, const uint8_t* p, const uint8_t* end)
    {
        size_t length = 0;
        const uint8_t* literal = RegexLiteral(f->regex.program, &length);
        return FindPattern<true>(p, end, literal, length);
    }

    /* The literal holds no CR or LF. */
    static const uint8_t* ExceptionEnd(const PreparedFilter* f, const uint8_t* at)
    {
        size_t length = 0;
        RegexLiteral(f->regex.program, &length);
        return at + length;
    }

    /* A text that holds the literal is matched whole. */
    static bool ExceptionPasses(const PreparedFilter* f, const uint8_t* text, const uint8_t* at,
                                const uint8_t* readable)
    {
        const uint8_t* textEnd = FindLineEnd(ExceptionEnd(f, at), readable);
        return RegexMatches(f->regex.program, text, (size_t)(textEnd - text));
    }

    static bool Passes(const PreparedFilter* f, const uint8_t* text, size_t length)
    {
        if (ExceptionsAreRare(f))
            return PassesByExceptions<RegexRule>(f, text, length);
        return RegexMatches(f->regex.program, text, length);
    }

    static bool LostAnswer(const PreparedFilter* f) { return RegexLostAnswer(f->regex.program); }
};

} // namespace

#endif
