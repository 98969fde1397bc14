/*
 * The three line filters and the string routines behind Substring, plus the
 * scan that finds where a line's text ends.
 *
 * A run prepares the job's FilterSettings once (PrepareFilter) and then asks
 * PassesFilter about every record's text. The prepared form is plain data:
 * a 256-entry table for Allowed, the pattern and its length for Substring.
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
    const char* pattern;  /* Substring: never empty */
    size_t patternLength;
    uint32_t minLength, maxLength; /* Length: 0 = no bound */
};

void PrepareFilter(const FilterSettings* settings, PreparedFilter* filter);

/* True when the text passes (MaskOut). For Substring the text is copied into
 * searchBuffer (at least length + 1 bytes) and searched there as a
 * NUL-terminated string, so only the bytes before the text's first NUL
 * count. Keeps nothing between calls. */
bool PassesFilter(const PreparedFilter* filter, const uint8_t* text,
                  size_t length, uint8_t* searchBuffer, size_t searchSize);

/* 1-based position of pattern's first occurrence in text at or after start;
 * 0 when there is none; -1 when the pattern is not shorter than the text;
 * -2 when start is out of range. The pattern is never empty. */
int32_t FindSubstring(int32_t start, const char* text, const char* pattern);

/* Bytes before the first NUL. */
uint32_t StringLength(const char* string);

/* First CR or LF byte in [p, end), or end. FindLineEndPlain is the byte loop
 * that the vectorised scan must always agree with. */
const uint8_t* FindLineEnd(const uint8_t* p, const uint8_t* end);
const uint8_t* FindLineEndPlain(const uint8_t* p, const uint8_t* end);

inline bool IsLineEndByte(uint8_t b) { return b == '\r' || b == '\n'; }

#endif
