/*
 * The three line filters as a run and its tests see them, and the string
 * routines behind Substring.
 *
 * A run prepares the job's FilterSettings once (PrepareFilter). Each
 * filter's rule lives in one file of its own (filter_allowed.h,
 * filter_substring.h, filter_length.h): the answer for one text, and for
 * the filters whose answer is nearly always the same, the finder of the
 * exceptions that the run's sparse loop looks for. PassesFilter and both
 * cutting loops use those, and nothing else.
 */
#ifndef VENDREL_ENGINE_FILTER_H
#define VENDREL_ENGINE_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include "vendrel.h"

struct PreparedFilter {
    FilterKind kind;
    bool asciiRange;
    uint8_t allowed[256]; /* Allowed: 1 for every byte that may appear */
    /* Allowed, the same table by nibbles: bit (b >> 4) & 7 of
     * nibbleRows[(b >> 7) * 16 + (b & 15)] is set when byte b is allowed. */
    uint8_t nibbleRows[32];
    const char* pattern;  /* Substring: never empty */
    size_t patternLength;
    bool patternHasLineEnd; /* Substring: then no text can hold it */
    uint32_t minLength, maxLength; /* Length: 0 = no bound */
};

void PrepareFilter(const FilterSettings* settings, PreparedFilter* filter);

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

/* True when the text passes (MaskOut). For Substring the text is copied into
 * searchBuffer (at least length + 1 bytes) and searched there as a
 * NUL-terminated string, so only the bytes before the text's first NUL
 * count. Keeps nothing between calls. */
bool PassesFilter(const PreparedFilter* filter, const uint8_t* text,
                  size_t length, uint8_t* searchBuffer, size_t searchSize);

/* 1-based position of pattern's first occurrence in text at or after start;
 * 0 when there is none; -1 when the pattern is not shorter than the text;
 * -2 when start is out of range. (An empty pattern, which no caller passes,
 * occurs at start.) */
int32_t FindSubstring(int32_t start, const char* text, const char* pattern);

#endif
