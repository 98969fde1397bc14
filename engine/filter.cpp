/*
 * The filters' preparation, each from its rule's file, and the string
 * length that the Substring rule takes of its pattern. The answer for one
 * text and FindSubstring, which the run never calls, are in
 * filter_routines.cpp.
 */
#include "filter.h"

#include <string.h>

#include "filter_allowed.h"
#include "filter_length.h"
#include "filter_substring.h"

void PrepareFilter(const FilterSettings* settings, PreparedFilter* filter)
{
    memset(filter, 0, sizeof *filter);
    filter->kind = settings->kind;
    filter->asciiRange = settings->asciiRange;
    PrepareAllowed(settings, filter);
    PrepareSubstring(settings, filter);
    PrepareLength(settings, filter);
}

FilterRefusal CheckFilter(const FilterSettings* settings, char* reason, size_t reasonSize)
{
    if (reason && reasonSize)
        reason[0] = 0;
    switch (settings->kind) {
    case Allowed:
        return settings->asciiRange || settings->allowedCount ? FilterRefusal::Accepted : FilterRefusal::SetMissing;
    case Substring:
        return settings->substring && settings->substring[0] ? FilterRefusal::Accepted : FilterRefusal::TextMissing;
    case Length:
        if (settings->minLength == 0 && settings->maxLength == 0)
            return FilterRefusal::BoundMissing;
        if (settings->maxLength != 0 && settings->minLength > settings->maxLength)
            return FilterRefusal::BoundsReversed;
        return FilterRefusal::Accepted;
    }
    return FilterRefusal::SetMissing;
}

uint32_t StringLength(const char* string)
{
    /* libc's strlen reads whole aligned words and so never crosses into an
     * unreadable page; it gives the same count as a byte-wise scan. */
    return (uint32_t)strlen(string);
}
