/*
 * The regular-expression filter's calls into RE2, kept in one translation
 * unit (regex_calls.cpp), the only one built with exceptions: RE2 takes its
 * memory with new, outside the platform's blocks, and a failed allocation
 * there arrives as std::bad_alloc, which that file alone catches and turns
 * into OutOfMemory. Nothing thrown leaves it.
 *
 * RE2's memory is bounded per filter (RegexMemory, tuning.h): the compiled
 * program and its matching caches together. A pattern whose program does
 * not fit is refused when it is checked.
 */
#ifndef VENDREL_ENGINE_REGEX_CALLS_H
#define VENDREL_ENGINE_REGEX_CALLS_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"
#include "vendrel.h"

/* A compiled pattern, opaque outside regex_calls.cpp. */
struct RegexProgram;

/* Whether settings->pattern (not empty) makes a filter: Accepted,
 * BadPattern with RE2's reason (or ours, for \C) in reason[0, reasonSize),
 * or NoMemory. */
FilterRefusal CheckRegex(const FilterSettings* settings, char* reason, size_t reasonSize);

/* The pattern that CheckRegex accepted, compiled into *program, whose
 * object is a platform block: Done, or OutOfMemory with *program null and
 * in *missing the size of the block that could not be had (RegexMemory
 * when RE2's own memory ran out). */
RunResult CompileRegex(const FilterSettings* settings, const Platform* os, RegexProgram** program,
                       uint64_t* missing);

/* A second program of the same pattern (and literal) for a filter worker,
 * with matching caches of its own: RE2 shares one program's caches among
 * threads under a lock, which measured slower on more cores than on three
 * (bench/designs.md, "Filter workers"). Done or OutOfMemory, as
 * CompileRegex. */
RunResult CopyRegex(const RegexProgram* from, const Platform* os, RegexProgram** copy, uint64_t* missing);

/* Gives the program back and nulls *program; nothing for a null one. */
void FreeRegex(const Platform* os, RegexProgram** program);

/* Whether text[0, length) holds a match. When RE2 cannot have the memory
 * to answer, the answer is false and RegexLostAnswer says so from then on. */
bool RegexMatches(RegexProgram* program, const uint8_t* text, size_t length);
bool RegexLostAnswer(const RegexProgram* program);

/* The prefilter: from the program that CompileRegex made of these
 * settings, a literal that every match of the pattern holds, if RE2 finds
 * one of at least RegexLiteralLeast bytes (tuning.h). It is in lower case
 * and holds only bytes that a search folding ASCII letters finds wherever
 * a match lies (no CR or LF among them), so a text without it holds no
 * match. Without one (or without the memory to look), none. */
void FindRegexLiteral(const FilterSettings* settings, RegexProgram* program);

/* The literal and its length (0: none). */
const uint8_t* RegexLiteral(const RegexProgram* program, size_t* length);

/* The list filter's calls: its strings, one per line of the list, as one
 * RE2::Set of quoted literals (a set, not one alternation: RE2 compiles a
 * set of literals into one automaton that matches them all in one pass),
 * bounded by RegexMemory like a pattern. */

/* A compiled list, opaque outside regex_calls.cpp. */
struct ListProgram;

/* Whether settings->list makes a filter: Accepted (a list of no string
 * too), BadList with the reason in reason[0, reasonSize) (a line that is no
 * UTF-8 in UTF-8 mode, a list too large for the memory limit), or
 * NoMemory. */
FilterRefusal CheckList(const FilterSettings* settings, char* reason, size_t reasonSize);

/* The list that CheckList accepted, compiled into *program, whose object
 * is a platform block: Done, or OutOfMemory with *program null and in
 * *missing the size of the block that could not be had (RegexMemory when
 * RE2's own memory ran out). */
RunResult CompileList(const FilterSettings* settings, const Platform* os, ListProgram** program,
                      uint64_t* missing);

/* A filter worker's own program of the same list (compiled again): Done,
 * or OutOfMemory with *copy null, as CompileList. */
RunResult CopyList(const ListProgram* from, const Platform* os, ListProgram** copy, uint64_t* missing);

/* Gives the program back and nulls *program; nothing for a null one. */
void FreeList(const Platform* os, ListProgram** program);

/* Whether text[0, length) holds any of the list's strings. When RE2 cannot
 * have the memory to answer, the answer is false and ListLostAnswer says
 * so from then on. */
bool ListMatches(ListProgram* program, const uint8_t* text, size_t length);
bool ListLostAnswer(const ListProgram* program);

#endif
