/*
 * The Substring filter's rule: a text passes when the pattern occurs in
 * its search copy, the text up to its first NUL (with caseInsensitive, its
 * ASCII letters in either case). So a hit (an occurrence
 * anywhere) counts exactly when no NUL comes before it in its text. A hit
 * holds no CR or LF, so it lies inside one text: the run looks for hits
 * across whole stretches of records (the sparse loop) and cuts just the
 * records that hold them.
 *
 * Static, like line_ends.h: built once for SSE2 and once for AVX2.
 */
#ifndef VENDREL_ENGINE_FILTER_SUBSTRING_H
#define VENDREL_ENGINE_FILTER_SUBSTRING_H

#include <string.h>

#include "filter.h"
#include "line_ends.h"

/* With /C+ an ASCII letter of the pattern also matches its other case;
 * every other byte (0x80 and above too) matches only itself. OR-ing 0x20
 * into the text's byte where the pattern's byte is a letter does that:
 * only the letter's two cases give its lower case, while '@' and '`',
 * which differ in that bit too, stay apart because neither is a letter. */
static inline uint8_t FoldBit(uint8_t patternByte)
{
    uint8_t lower = (uint8_t)(patternByte | 0x20);
    return lower >= 'a' && lower <= 'z' ? 0x20 : 0;
}

static inline bool SameByte(uint8_t text, uint8_t patternByte, bool fold)
{
    if (!fold)
        return text == patternByte;
    uint8_t bit = FoldBit(patternByte);
    return (uint8_t)(text | bit) == (uint8_t)(patternByte | bit);
}

/* memcmp(a, b, n) == 0 (folded as above when Fold), inline for the short
 * middles of most patterns. */
template <bool Fold = false>
static inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n)
{
    if (!Fold && n > 16)
        return memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (!SameByte(a[i], b[i], Fold))
            return false;
    return true;
}

/* Start of the first occurrence of pattern (length m >= 1) that lies
 * wholly inside [p, end), or end when there is none; with Fold the
 * pattern's ASCII letters match either case. The candidates are the
 * places where both the pattern's first and last byte match, 16 at a time;
 * only those are compared in full. (32 at a time with AVX2 measured no
 * better: bench/designs.md, "Measurements moved out of the code".) */
template <bool Fold = false>
static inline const uint8_t* FindPattern(const uint8_t* p, const uint8_t* end, const uint8_t* pattern,
                                         size_t m)
{
    if ((size_t)(end - p) < m)
        return end;
    const uint8_t* last = end - m; /* the last start that fits */
#if defined(__SSE2__)
    /* Folded, a one-byte pattern takes this loop too: memchr cannot fold. */
    if (m >= 2 || Fold) {
        const uint8_t firstBit = Fold ? FoldBit(pattern[0]) : 0;
        const uint8_t lastBit = Fold ? FoldBit(pattern[m - 1]) : 0;
        const __m128i first = _mm_set1_epi8((char)(pattern[0] | firstBit));
        const __m128i lastByte = _mm_set1_epi8((char)(pattern[m - 1] | lastBit));
        const __m128i firstOr = _mm_set1_epi8((char)firstBit);
        const __m128i lastOr = _mm_set1_epi8((char)lastBit);
        while (last - p >= 16) {
            __m128i a = _mm_loadu_si128((const __m128i*)p);
            __m128i b = _mm_loadu_si128((const __m128i*)(p + m - 1));
            if (Fold) {
                a = _mm_or_si128(a, firstOr);
                b = _mm_or_si128(b, lastOr);
            }
            uint32_t hits = (uint32_t)_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte)));
            while (hits) {
                unsigned at = (unsigned)__builtin_ctz(hits);
                if (m < 2 || SameBytes<Fold>(p + at + 1, pattern + 1, m - 2))
                    return p + at;
                hits &= hits - 1;
            }
            p += 16;
        }
    }
#endif
    if (Fold) {
        for (; p <= last; p++)
            if (SameByte(p[0], pattern[0], true) && SameBytes<true>(p + 1, pattern + 1, m - 1))
                return p;
        return end;
    }
    while (p <= last) {
        p = (const uint8_t*)memchr(p, pattern[0], (size_t)(last - p) + 1);
        if (!p)
            return end;
        if (memcmp(p + 1, pattern + 1, m - 1) == 0)
            return p;
        p++;
    }
    return end;
}

/* Whether [p, stop) holds a NUL byte; the bytes up to end may be read.
 * Inline and 16 at a time, for the few bytes before a record's hit, rather
 * than memchr and memcmp calls (bench/designs.md, "Measurements moved out
 * of the code"). */
static inline bool HasNul(const uint8_t* p, const uint8_t* stop, const uint8_t* end)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) {
        uint32_t nuls = (uint32_t)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)p), zero));
        if (stop - p <= 16)
            return (nuls & ((1u << (stop - p)) - 1)) != 0;
        if (nuls)
            return true;
    }
#endif
    for (; p < stop; p++)
        if (*p == 0)
            return true;
    return false;
}

namespace {

struct SubstringRule {
    static FilterRefusal Check(const FilterSettings* settings, char*, size_t)
    {
        return settings->substring && settings->substring[0] ? FilterRefusal::Accepted
                                                             : FilterRefusal::TextMissing;
    }

    /* The pattern stays the caller's (it outlives the run). */
    static RunResult Prepare(const FilterSettings* settings, const Platform*, PreparedFilter* f)
    {
        SubstringPrepared* s = &f->substring;
        *s = SubstringPrepared{};
        s->pattern = settings->substring;
        s->patternLength = settings->substring ? StringLength(settings->substring) : 0;
        for (size_t i = 0; i < s->patternLength; i++)
            if (IsLineEndByte((uint8_t)s->pattern[i]))
                s->patternHasLineEnd = true;
        s->fold = settings->caseInsensitive;
        return RunResult::Done;
    }

    static void Release(const Platform*, PreparedFilter*) {}

    /* The answers need no memory. */
    static bool LostAnswer(const PreparedFilter*) { return false; }

    /* The search copy ends at the text's first NUL. */
    static constexpr bool searchesCopy = true;

    /* A hit is the exception: the dense loop never serves Substring. */
    static constexpr bool findsExceptions = true;
    static bool ExceptionsAreRare(const PreparedFilter*) { return true; }

    /* The answer for a text without a hit. */
    static const bool usual = false;

    /* The first hit in [p, end), or end. A pattern with a CR or LF can lie
     * in no text. */
    static const uint8_t* NextException(const PreparedFilter* f, const uint8_t* p, const uint8_t* end)
    {
        if (f->substring.patternHasLineEnd)
            return end;
        const uint8_t* pattern = (const uint8_t*)f->substring.pattern;
        if (f->substring.fold)
            return FindPattern<true>(p, end, pattern, f->substring.patternLength);
        return FindPattern(p, end, pattern, f->substring.patternLength);
    }

    /* The hit holds no CR or LF: its text goes on at least to its end. */
    static const uint8_t* ExceptionEnd(const PreparedFilter* f, const uint8_t* at)
    {
        return at + f->substring.patternLength;
    }

    /* The text holding its first hit at `at` passes unless a NUL comes
     * before the hit. */
    static bool ExceptionPasses(const PreparedFilter*, const uint8_t* text, const uint8_t* at,
                                const uint8_t* readable)
    {
        return !HasNul(text, at, readable);
    }

    static bool Passes(const PreparedFilter* f, const uint8_t* text, size_t length)
    {
        return PassesByExceptions<SubstringRule>(f, text, length);
    }
};

} // namespace

#endif
