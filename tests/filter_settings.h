// Filter settings for the pattern filters, as the tests build them.
#ifndef VENDREL_TESTS_FILTER_SETTINGS_H
#define VENDREL_TESTS_FILTER_SETTINGS_H

#include <stddef.h>

#include <string>

#include "vendrel.h"

inline FilterSettings RegexOf(const char* pattern, bool caseInsensitive = false, bool bytes = false)
{
    FilterSettings f = {};
    f.kind = FilterKind::Regex;
    f.pattern = pattern;
    f.caseInsensitive = caseInsensitive;
    f.byteCharacters = bytes;
    return f;
}

// The list's bytes stay the caller's: a string's, which must outlive the
// settings...
inline FilterSettings ListOf(const std::string& list, bool caseInsensitive = false, bool bytes = false)
{
    FilterSettings f = RegexOf(nullptr, caseInsensitive, bytes);
    f.kind = FilterKind::List;
    f.list = (const uint8_t*)list.data();
    f.listLength = list.size();
    return f;
}

// ...or a string literal's, whose length the template takes (its
// terminating NUL left out), chosen before a temporary string would be.
template <size_t N>
FilterSettings ListOf(const char (&list)[N], bool caseInsensitive = false, bool bytes = false)
{
    FilterSettings f = RegexOf(nullptr, caseInsensitive, bytes);
    f.kind = FilterKind::List;
    f.list = (const uint8_t*)list;
    f.listLength = N - 1;
    return f;
}

#endif
