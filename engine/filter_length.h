/*
 * The Length filter's rule: a text passes when its length in bytes (NUL
 * counted, the line end not) lies within the bounds, 0 meaning none. The
 * cut gives the length: the text is never read.
 */
#ifndef VENDREL_ENGINE_FILTER_LENGTH_H
#define VENDREL_ENGINE_FILTER_LENGTH_H

#include "filter.h"

namespace {

struct LengthRule {
    static FilterRefusal Check(const FilterSettings* settings, char*, size_t)
    {
        if (settings->minLength == 0 && settings->maxLength == 0)
            return FilterRefusal::BoundMissing;
        if (settings->maxLength != 0 && settings->minLength > settings->maxLength)
            return FilterRefusal::BoundsReversed;
        return FilterRefusal::Accepted;
    }

    static RunResult Prepare(const FilterSettings* settings, const Platform*, PreparedFilter* f)
    {
        f->length.minLength = settings->minLength;
        f->length.maxLength = settings->maxLength;
        return RunResult::Done;
    }

    static void Release(const Platform*, PreparedFilter*) {}

    /* The answers need no memory. */
    static bool LostAnswer(const PreparedFilter*) { return false; }

    static constexpr bool searchesCopy = false;

    /* Any record could go either way: every record is cut and asked (the
     * dense loop). */
    static constexpr bool findsExceptions = false;

    static bool Passes(const PreparedFilter* f, const uint8_t*, size_t length)
    {
        const LengthPrepared* l = &f->length;
        return !(l->minLength != 0 && length < l->minLength) &&
               !(l->maxLength != 0 && length > l->maxLength);
    }
};

} // namespace

#endif
