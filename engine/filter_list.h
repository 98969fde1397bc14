/*
 * The list filter's rule: a text passes when it holds any of the list's
 * strings, each a literal (no character of it is special). The list is cut
 * into lines as the input is, at every run of CR and LF bytes, so no
 * string holds one and empty lines name nothing; a list of no string
 * passes nothing. As for the regular expression, the whole text is
 * searched (a NUL is a byte like any other), case folding is RE2's in the
 * chosen characters, and every record is cut and asked (the dense loop),
 * the asking shared among the filter workers (filter_workers.h), each with
 * a set of its own.
 *
 * The strings are compiled in Prepare, inside the run, into one RE2::Set
 * (regex_calls.cpp), and given back in Release.
 */
#ifndef VENDREL_ENGINE_FILTER_LIST_H
#define VENDREL_ENGINE_FILTER_LIST_H

#include "filter.h"
#include "regex_calls.h"

namespace {

struct ListRule {
    static FilterRefusal Check(const FilterSettings* settings, char* reason, size_t reasonSize)
    {
        return CheckList(settings, reason, reasonSize);
    }

    static RunResult Prepare(const FilterSettings* settings, const Platform* os, PreparedFilter* f)
    {
        f->list = ListPrepared{};
        return CompileList(settings, os, &f->list.program, &f->missingBlock);
    }

    static void Release(const Platform* os, PreparedFilter* f) { FreeList(os, &f->list.program); }

    /* A filter worker's own copy (CopyList); Release gives it back. */
    static RunResult Copy(const PreparedFilter* f, const Platform* os, PreparedFilter* copy)
    {
        *copy = *f;
        return CopyList(f->list.program, os, &copy->list.program, &copy->missingBlock);
    }

    static constexpr bool searchesCopy = false;

    /* One answer costs far more than cutting its record. */
    static constexpr bool costly = true;
    static constexpr bool findsExceptions = false;

    static bool Passes(const PreparedFilter* f, const uint8_t* text, size_t length)
    {
        return ListMatches(f->list.program, text, length);
    }

    static bool LostAnswer(const PreparedFilter* f) { return ListLostAnswer(f->list.program); }
};

} // namespace

#endif
