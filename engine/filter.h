/*
 * The line filters as a run and its tests see them: the list of rules, the
 * contract each rule fulfils, a filter's lifecycle (CheckFilter before the
 * run, PrepareFilter and ReleaseFilter inside it), and the string routines
 * behind Substring.
 *
 * Each rule lives in one file of its own (filter_allowed.h,
 * filter_substring.h, filter_length.h, filter_regex.h, filter_list.h). Code that picks a rule by the
 * filter's kind expands VENDREL_FILTER_RULES rather than naming the rules,
 * so that a rule added to the list is served everywhere, and a place that
 * lacks what a rule needs does not compile.
 */
#ifndef VENDREL_ENGINE_FILTER_H
#define VENDREL_ENGINE_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h" /* a rule takes its blocks through it */
#include "vendrel.h"

/* Every filter rule, once: X(kind, Rule), the FilterKind and the struct of
 * its file.
 *
 * A Rule has these static members, and nothing else is asked of it:
 *
 *   FilterRefusal Check(const FilterSettings*, char* reason, size_t reasonSize)
 *     Whether the settings make a filter of this kind (CheckFilter); a
 *     refusal the rule can explain writes a NUL-terminated reason into
 *     reason[0, reasonSize) when reasonSize is not 0.
 *   RunResult Prepare(const FilterSettings*, const Platform*, PreparedFilter*)
 *     From settings that Check accepted, fills the rule's own part of the
 *     prepared filter, which its other members alone read. Anything it
 *     holds beyond that part comes from the platform (TakeBlock). Done, or
 *     OutOfMemory with nothing held.
 *   void Release(const Platform*, PreparedFilter*)
 *     Gives back all that Prepare took; harmless on a filter that Prepare
 *     failed, on a zeroed one, and a second time.
 *   bool Passes(const PreparedFilter*, const uint8_t* text, size_t length)
 *     The answer for one text (a record without its line end): true for
 *     MaskOut. Reads only the text's bytes; keeps nothing between calls.
 *   bool LostAnswer(const PreparedFilter*)
 *     Some answer since Prepare could not be given for want of memory
 *     (a rule whose matcher allocates as it goes): the run then ends
 *     OutOfMemory after the cycle, and changes no file.
 *   static constexpr bool searchesCopy
 *     The rule is defined on the text's search copy, the text as a
 *     NUL-terminated string (PassesFilter asks it about such a copy).
 *   static constexpr bool findsExceptions
 *     The rule has an exception scan: a text's answer is `usual` unless the
 *     text holds an exception, and then the first exception decides. With
 *     it come:
 *     bool ExceptionsAreRare(const PreparedFilter*)
 *       Exceptions are rare enough for the sparse loop, which looks for them
 *       alone across whole stretches of records (else the dense loop cuts
 *       and asks every record). Where this is true, no exception holds or
 *       is a CR or LF byte, so each lies inside one text.
 *     static const bool usual
 *       The answer for a text without an exception.
 *     const uint8_t* NextException(const PreparedFilter*, const uint8_t* p, const uint8_t* end)
 *       The start of the first exception lying wholly in [p, end), or end.
 *     const uint8_t* ExceptionEnd(const PreparedFilter*, const uint8_t* at)
 *       Where the exception at `at` ends: its text goes on at least to
 *       there, so its line end is looked for from there on.
 *     bool ExceptionPasses(const PreparedFilter*, const uint8_t* text, const uint8_t* at,
 *                          const uint8_t* readable)
 *       The answer for the text starting at `text` whose first exception
 *       is at `at`; bytes up to readable may be read.
 *     Passes then answers as PassesByExceptions does (below).
 *
 * Two members are optional, for the filter workers of the dense loop
 * (cut_loops.h, filter_workers.h): `static constexpr bool costly` (one
 * answer costs far more than cutting its record: the workers ask the rule
 * where the dense loop serves it) and `Copy` (each worker's own prepared
 * part, given back by Release).
 *
 * The rules' files are static (built once for SSE2 and once for AVX2), so
 * expand the list only where they are included. */
#define VENDREL_FILTER_RULES(X) \
    X(Allowed, AllowedRule)     \
    X(Substring, SubstringRule) \
    X(Length, LengthRule)       \
    X(Regex, RegexRule)         \
    X(List, ListRule)

/* Each rule's part of a prepared filter, which only that rule reads. */
struct AllowedPrepared {
    bool asciiRange;
    uint8_t table[256]; /* 1 for every byte that may appear */
    /* The same table by nibbles: bit (b >> 4) & 7 of
     * nibbleRows[(b >> 7) * 16 + (b & 15)] is set when byte b is allowed. */
    uint8_t nibbleRows[32];
};
struct SubstringPrepared {
    const char* pattern; /* never empty */
    size_t patternLength;
    bool patternHasLineEnd; /* then no text can hold it */
    bool fold;              /* its ASCII letters match either case */
};
struct LengthPrepared {
    uint32_t minLength, maxLength; /* 0 = no bound */
};
struct RegexProgram; /* regex_calls.h */
struct RegexPrepared {
    RegexProgram* program; /* null until compiled, and after Release */
};
struct ListProgram; /* regex_calls.h */
struct ListPrepared {
    ListProgram* program; /* null until compiled, and after Release */
};

/* A filter from PrepareFilter until ReleaseFilter: the kind, and the part
 * of its rule (the other parts stay as they were). */
struct PreparedFilter {
    FilterKind kind;
    /* After Prepare's OutOfMemory: the size of the block it could not have,
     * for the run's report (0 where none is known). */
    uint64_t missingBlock;
    AllowedPrepared allowed;
    SubstringPrepared substring;
    LengthPrepared length;
    RegexPrepared regex;
    ListPrepared list;
};

/* The kind whose rule serves `kind`: itself when it is in the list. A kind
 * outside it, which CheckFilter refuses, is served by Length's rule, as
 * runs have always done. */
inline FilterKind RuleKind(FilterKind kind)
{
    switch (kind) {
#define VENDREL_LISTED_KIND(k, Rule) case FilterKind::k:
        VENDREL_FILTER_RULES(VENDREL_LISTED_KIND)
#undef VENDREL_LISTED_KIND
        return kind;
    }
    return FilterKind::Length;
}

/* The dispatch on a filter's kind: returns VENDREL_RULE_CALL(kind, Rule)
 * for the listed kind `listedKind` (RuleKind gives one). The code that
 * expands it defines VENDREL_RULE_CALL just before, and undefines it after. */
#define VENDREL_RULE_CASE(k, Rule) \
    case FilterKind::k:            \
        return VENDREL_RULE_CALL(k, Rule);
#define VENDREL_WITH_RULE(listedKind)                   \
    switch (listedKind) {                               \
        VENDREL_FILTER_RULES(VENDREL_RULE_CASE)         \
    }                                                   \
    __builtin_unreachable()

/* Inside the run, from settings that CheckFilter accepted: the rule of the
 * kind prepares its part (see the contract above). Done, or OutOfMemory
 * with nothing held. Whatever the answer, ReleaseFilter gives back. */
RunResult PrepareFilter(const FilterSettings* settings, const Platform* os, PreparedFilter* filter);

/* Gives back all that PrepareFilter took (also after it failed, and on a
 * zeroed filter). */
void ReleaseFilter(const Platform* os, PreparedFilter* filter);

/* The answer for one text by a rule that finds exceptions (the sparse
 * loop's view of a filter): the rule's usual answer for a text without
 * one, else its answer for the text's first exception. */
template <class Rule>
inline bool PassesByExceptions(const PreparedFilter* f, const uint8_t* text, size_t length)
{
    const uint8_t* end = text + length;
    const uint8_t* at = Rule::NextException(f, text, end);
    return at == end ? Rule::usual : Rule::ExceptionPasses(f, text, at, end);
}

/* Bytes before the first NUL. */
uint32_t StringLength(const char* string);

/* Not called by the run, which cuts the records and asks the rules itself
 * (cut_loops.h): for whoever asks about one text at a time, answering as
 * the run does (filter_routines.cpp). */

/* True when the text passes (MaskOut). For a rule defined on the search
 * copy (Substring) the text is copied into searchBuffer (at least
 * length + 1 bytes; a text that does not fit fails) and asked about there
 * as a NUL-terminated string, so only the bytes before the text's first
 * NUL count. Keeps nothing between calls. */
bool PassesFilter(const PreparedFilter* filter, const uint8_t* text,
                  size_t length, uint8_t* searchBuffer, size_t searchSize);

/* 1-based position of pattern's first occurrence in text at or after start;
 * 0 when there is none; -1 when the pattern is not shorter than the text;
 * -2 when start is out of range. (An empty pattern, which no caller passes,
 * occurs at start.) */
int32_t FindSubstring(int32_t start, const char* text, const char* pattern);

#endif
