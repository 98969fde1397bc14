/*
 * Every call into RE2 (see regex_calls.h). This file is built with
 * exceptions: each entry catches std::bad_alloc from RE2's allocations and
 * answers OutOfMemory (or NoMemory, or a lost answer) instead, so that no
 * exception reaches the engine, which is built without them.
 *
 * The options: logging off (the programs word every refusal themselves),
 * max_mem set to RegexMemory, no captures (only whether a match exists is
 * asked), and ^ and $ at the text's ends only (RE2's default, since the
 * text never holds a line end). UTF-8 or Latin-1, where each byte is one
 * character.
 */
#include "regex_calls.h"

#include <new>
#include <string.h>

#include <atomic>

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include "line_ends.h"
#include "tuning.h"

struct RegexProgram {
    RE2 re;
    /* Set by whichever filter worker lost an answer; read once they are done. */
    std::atomic<bool> lostAnswer;
    /* A literal every match holds (RegexLiteral), in lower case; none when 0. */
    uint8_t literal[RegexLiteralMost];
    size_t literalLength;
    RegexProgram(const re2::StringPiece& pattern, const RE2::Options& options)
        : re(pattern, options), lostAnswer(false), literalLength(0)
    {
    }
};

namespace {

RE2::Options OptionsFor(const FilterSettings* settings)
{
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(RegexMemory);
    options.set_never_capture(true);
    options.set_case_sensitive(!settings->caseInsensitive);
    options.set_encoding(settings->byteCharacters ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
    return options;
}

/* Whether the pattern uses \C, one byte whatever the characters are: in
 * UTF-8 it would match half a character. Escapes are read pairwise; text
 * quoted by \Q...\E is literal. Inside a class RE2 refuses \C itself. */
bool UsesAnyByte(const char* p)
{
    bool quoted = false;
    for (; *p; p++) {
        if (*p != '\\' || !p[1])
            continue;
        if (quoted) {
            if (p[1] == 'E') {
                quoted = false;
                p++;
            }
            continue;
        }
        if (p[1] == 'C')
            return true;
        if (p[1] == 'Q')
            quoted = true;
        p++;
    }
    return false;
}

void Say(char* reason, size_t reasonSize, const char* text, size_t length)
{
    if (!reason || reasonSize == 0)
        return;
    if (length >= reasonSize)
        length = reasonSize - 1;
    memcpy(reason, text, length);
    reason[length] = 0;
}

} // namespace

FilterRefusal CheckRegex(const FilterSettings* settings, char* reason, size_t reasonSize)
{
    try {
        RE2 re(settings->pattern, OptionsFor(settings));
        if (!re.ok()) {
            const std::string& error = re.error();
            Say(reason, reasonSize, error.data(), error.size());
            return FilterRefusal::BadPattern;
        }
    } catch (const std::bad_alloc&) {
        return FilterRefusal::NoMemory;
    }
    if (UsesAnyByte(settings->pattern)) {
        static const char anyByte[] = "\\C (any one byte) is not supported";
        Say(reason, reasonSize, anyByte, sizeof anyByte - 1);
        return FilterRefusal::BadPattern;
    }
    return FilterRefusal::Accepted;
}

namespace {

/* A program of type P (a pattern's or a list's) in a platform block:
 * make(block, &made) constructs it there, setting made, and answers
 * whether it can answer (only settings that CheckFilter accepted come
 * here; ones refused after all have no answer to give). Done, or
 * OutOfMemory with *program null and in *missing the size of the block
 * that could not be had (RegexMemory when RE2's own memory ran out). */
template <class P, class Make>
RunResult MakeInBlock(const Platform* os, P** program, uint64_t* missing, Make make)
{
    *program = nullptr;
    *missing = sizeof(P);
    void* block = os->TakeBlock(os->context, sizeof(P));
    if (!block)
        return RunResult::OutOfMemory;
    *missing = (uint64_t)RegexMemory;
    P* made = nullptr;
    bool ready = false;
    try {
        ready = make(block, &made);
    } catch (const std::bad_alloc&) {
    }
    if (!ready) {
        if (made)
            made->~P();
        os->GiveBlock(os->context, block, sizeof(P));
        return RunResult::OutOfMemory;
    }
    *program = made;
    *missing = 0;
    return RunResult::Done;
}

/* Gives back what MakeInBlock made and nulls *program; nothing for null. */
template <class P>
void FreeInBlock(const Platform* os, P** program)
{
    if (!*program)
        return;
    (*program)->~P();
    os->GiveBlock(os->context, *program, sizeof(P));
    *program = nullptr;
}

/* A program of the pattern (CompileRegex, CopyRegex). */
RunResult MakeProgram(const re2::StringPiece& pattern, const RE2::Options& options, const Platform* os,
                      RegexProgram** program, uint64_t* missing)
{
    return MakeInBlock(os, program, missing, [&](void* block, RegexProgram** made) {
        *made = new (block) RegexProgram(pattern, options);
        return (*made)->re.ok();
    });
}

} // namespace

RunResult CompileRegex(const FilterSettings* settings, const Platform* os, RegexProgram** program,
                       uint64_t* missing)
{
    return MakeProgram(settings->pattern, OptionsFor(settings), os, program, missing);
}

RunResult CopyRegex(const RegexProgram* from, const Platform* os, RegexProgram** copy, uint64_t* missing)
{
    RunResult made = MakeProgram(from->re.pattern(), from->re.options(), os, copy, missing);
    if (made == RunResult::Done) {
        memcpy((*copy)->literal, from->literal, from->literalLength);
        (*copy)->literalLength = from->literalLength;
    }
    return made;
}

void FreeRegex(const Platform* os, RegexProgram** program) { FreeInBlock(os, program); }

bool RegexMatches(RegexProgram* program, const uint8_t* text, size_t length)
{
    try {
        return program->re.Match(re2::StringPiece((const char*)text, length), 0, length, RE2::UNANCHORED,
                                 nullptr, 0);
    } catch (const std::bad_alloc&) {
        program->lostAnswer.store(true, std::memory_order_relaxed);
        return false;
    }
}

bool RegexLostAnswer(const RegexProgram* program)
{
    return program && program->lostAnswer.load(std::memory_order_relaxed);
}

/* The required literal (the prefilter). RE2's FilteredRE2 reduces a
 * pattern to an AND-OR tree of lower-cased atoms; an atom is required when
 * the tree fails with every other atom present. Only the atom's bytes that
 * an ASCII-folded search finds wherever a match lies are kept: its ASCII
 * bytes, but neither CR nor LF (no text holds one), and in UTF-8 neither k
 * nor s, whose lower case is also that of K (U+212A) and U+017F. Latin-1 atoms
 * are lowered in A-Z only, so there a case-sensitive pattern keeps its
 * other bytes too. Of those runs the longest is the literal. */
namespace {

/* The longest run of bytes of atom that the search may look for. */
void LongestSearchable(const std::string& atom, const FilterSettings* settings, size_t* from, size_t* length)
{
    *from = 0;
    *length = 0;
    size_t start = 0;
    for (size_t i = 0; i <= atom.size(); i++) {
        bool keep = i < atom.size();
        if (keep) {
            uint8_t b = (uint8_t)atom[i];
            bool ascii = b < 0x80;
            if (IsLineEndByte(b))
                keep = false;
            else if (!settings->byteCharacters)
                keep = ascii && b != 'k' && b != 's';
            else if (settings->caseInsensitive)
                keep = ascii;
        }
        if (keep)
            continue;
        if (i - start > *length) {
            *from = start;
            *length = i - start;
        }
        start = i + 1;
    }
}

} // namespace

void FindRegexLiteral(const FilterSettings* settings, RegexProgram* program)
{
    program->literalLength = 0;
    try {
        re2::FilteredRE2 filter(RegexLiteralLeast);
        int id = 0;
        if (filter.Add(settings->pattern, OptionsFor(settings), &id) != RE2::NoError)
            return;
        std::vector<std::string> atoms;
        filter.Compile(&atoms);
        std::vector<int> others, potential;
        for (size_t a = 0; a < atoms.size(); a++) {
            others.clear();
            for (size_t o = 0; o < atoms.size(); o++)
                if (o != a)
                    others.push_back((int)o);
            filter.AllPotentials(others, &potential);
            if (!potential.empty())
                continue; /* the pattern may match without this atom */
            size_t from = 0, length = 0;
            LongestSearchable(atoms[a], settings, &from, &length);
            if (length > RegexLiteralMost)
                length = RegexLiteralMost; /* a part of a required literal is required too */
            if (length >= RegexLiteralLeast && length > program->literalLength) {
                memcpy(program->literal, atoms[a].data() + from, length);
                program->literalLength = length;
            }
        }
    } catch (const std::bad_alloc&) {
        program->literalLength = 0; /* no prefilter: every text is asked */
    }
}

const uint8_t* RegexLiteral(const RegexProgram* program, size_t* length)
{
    *length = program ? program->literalLength : 0;
    return program ? program->literal : nullptr;
}

/* The list filter's calls (regex_calls.h). Each string is quoted into a
 * literal and added to one RE2::Set, compiled unanchored; a match of any
 * member is all that is asked, so RE2 stops at the earliest. */

#include <string>

#include <re2/set.h>

#include "list_file.h"

struct ListProgram {
    RE2::Set set;
    bool empty; /* no string: nothing passes, and RE2 is never asked */
    std::atomic<bool> lostAnswer; /* read by the cutter after a worker set it, as the pattern's */
    /* What it was compiled from, for a filter worker's copy: the list's
     * bytes are the caller's for the whole run. */
    FilterSettings settings;
    ListProgram(const RE2::Options& options, const FilterSettings* from)
        : set(options, RE2::UNANCHORED), empty(true), lostAnswer(false), settings(*from)
    {
    }
};

namespace {

/* The most of a list that RE2 is given to compile. Each byte of a string
 * becomes a rune of four bytes in its parsed form before the compiler can
 * say the set is too large, so more bytes would take RE2's whole budget
 * before it is compiled. And more strings than this never fitted the
 * budget as measured (100,000 numbers of 7 digits did, 150,000 of 6 did
 * not: the matcher wants room for 20 states of the whole set), while with
 * 400,000 RE2 simplified them only in part and said so on standard error,
 * whatever its logging option. */
const size_t ListStringsLimit = (size_t)RegexMemory / 4;
const size_t ListStringsMost = 150000;

void SayTooLarge(char* reason, size_t reasonSize, size_t strings)
{
    static_assert(RegexMemory == 16 << 20, "the reason names the limit");
    std::string text = "the list of " + std::to_string(strings) +
                       (strings == 1 ? " string" : " strings") + " is too large for the memory limit of 16 MiB";
    Say(reason, reasonSize, text.data(), text.size());
}

void SayLine(char* reason, size_t reasonSize, size_t line, const std::string& error)
{
    std::string text = "line " + std::to_string(line) + ": " + error;
    Say(reason, reasonSize, text.data(), text.size());
}

/* The list cut as the input is: a line's text ends at a CR or LF byte, and
 * its line end is the whole run of them, so CR LF, LF and a lone CR all
 * end a line and the empty lines between go. Calls each(text, length,
 * lineNumber) for every text that is not empty, its number counting every
 * line of the file (a CR LF is one line end), and stops when it answers
 * false. */
template <class Each>
bool EachListString(const uint8_t* list, size_t length, Each each)
{
    size_t line = 1;
    const uint8_t* const end = list + length;
    for (const uint8_t* p = list; p < end;) {
        const uint8_t* textEnd = FindLineEnd(p, end);
        if (textEnd > p && !each(p, (size_t)(textEnd - p), line))
            return false;
        p = PastLineEnds(textEnd, end);
        for (const uint8_t* e = textEnd; e < p; e++)
            line += *e == '\n' || e + 1 == p || e[1] != '\n'; /* CR LF is one line end */
    }
    return true;
}

/* Adds every string of the list to the set and compiles it; *empty tells
 * whether there was none. Accepted or BadList with its reason; throws
 * std::bad_alloc from RE2. */
FilterRefusal FillListSet(const FilterSettings* settings, RE2::Set* set, bool* empty, char* reason,
                          size_t reasonSize)
{
    *empty = true;
    if (settings->listLength > ListFileLimit) {
        static const char tooLong[] = "the list file is larger than 64 MiB";
        Say(reason, reasonSize, tooLong, sizeof tooLong - 1);
        return FilterRefusal::BadList;
    }
    size_t stringBytes = 0, strings = 0;
    EachListString(settings->list, settings->listLength, [&](const uint8_t*, size_t n, size_t) {
        stringBytes += n;
        strings++;
        return true;
    });
    if (stringBytes > ListStringsLimit || strings > ListStringsMost) {
        SayTooLarge(reason, reasonSize, strings);
        return FilterRefusal::BadList;
    }
    FilterRefusal refusal = FilterRefusal::Accepted;
    std::string error;
    EachListString(settings->list, settings->listLength, [&](const uint8_t* text, size_t n, size_t line) {
        if (set->Add(RE2::QuoteMeta(re2::StringPiece((const char*)text, n)), &error) >= 0)
            return true;
        SayLine(reason, reasonSize, line, error);
        refusal = FilterRefusal::BadList;
        return false;
    });
    if (refusal != FilterRefusal::Accepted)
        return refusal;
    if (stringBytes == 0)
        return FilterRefusal::Accepted;
    *empty = false;
    /* RE2 refuses a set whose program, or the least room its matcher needs
     * beside it, exceeds max_mem (it tries the matcher itself). */
    if (!set->Compile()) {
        SayTooLarge(reason, reasonSize, strings);
        return FilterRefusal::BadList;
    }
    return FilterRefusal::Accepted;
}

} // namespace

FilterRefusal CheckList(const FilterSettings* settings, char* reason, size_t reasonSize)
{
    try {
        ListProgram made(OptionsFor(settings), settings);
        return FillListSet(settings, &made.set, &made.empty, reason, reasonSize);
    } catch (const std::bad_alloc&) {
        return FilterRefusal::NoMemory;
    }
}

RunResult CompileList(const FilterSettings* settings, const Platform* os, ListProgram** program,
                      uint64_t* missing)
{
    return MakeInBlock(os, program, missing, [&](void* block, ListProgram** made) {
        *made = new (block) ListProgram(OptionsFor(settings), settings);
        return FillListSet(settings, &(*made)->set, &(*made)->empty, nullptr, 0) == FilterRefusal::Accepted;
    });
}

RunResult CopyList(const ListProgram* from, const Platform* os, ListProgram** copy, uint64_t* missing)
{
    /* RE2::Set cannot be copied: the copy is compiled again, from the same
     * strings, so that each worker matches without a lock on a shared
     * cache. */
    return CompileList(&from->settings, os, copy, missing);
}

void FreeList(const Platform* os, ListProgram** program) { FreeInBlock(os, program); }

bool ListMatches(ListProgram* program, const uint8_t* text, size_t length)
{
    if (program->empty)
        return false;
    try {
        RE2::Set::ErrorInfo info = {RE2::Set::kNoError};
        if (program->set.Match(re2::StringPiece((const char*)text, length), nullptr, &info))
            return true;
        if (info.kind != RE2::Set::kNoError)
            program->lostAnswer.store(true, std::memory_order_relaxed);
        return false;
    } catch (const std::bad_alloc&) {
        program->lostAnswer.store(true, std::memory_order_relaxed);
        return false;
    }
}

bool ListLostAnswer(const ListProgram* program)
{
    return program && program->lostAnswer.load(std::memory_order_relaxed);
}
