/*
 * Parsing Vendrel_c's options and filling in the chosen filter's settings,
 * which the engine checks (CheckFilter).
 *
 * Grammar: a prefix "/" or "-", a letter (I M N A S E F L O C U P V R, either case), then
 * the letter's continuation. The first refused argument ends the program
 * with an exit code that is never 0: the code of the offending byte where
 * there is one, else ExitRefused. A control byte gets ExitRefused too: its
 * code would read as a run result (2 to 7), and 3 in a long argument would
 * make STILL_ACTIVE (259) on Windows.
 */
#include "options.h"

#include <string.h>

#include "platform.h" /* UnknownSize */

namespace {

bool Is(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

/* A byte's code as the exit code. For a very long argument the bits above
 * the low 8 carry its byte count with the low 8 bits cleared; the low 8
 * bits, all that some systems keep, are always the byte. A NUL (the
 * argument ended) and the other control bytes have no code of their own. */
int32_t ByteCode(char c, uint32_t byteCount)
{
    if ((uint8_t)c < 0x20)
        return ExitRefused;
    return (int32_t)((uint8_t)c | (byteCount & ~0xFFu));
}

/* Decimal digits at text[*at] on, at least one, into *value without
 * saturating; *at moves past them. False for none or a value past 64 bits. */
bool ParseOffset(const char* text, uint32_t* at, uint64_t* value)
{
    uint64_t v = 0;
    uint32_t i = *at;
    if (text[i] < '0' || text[i] > '9')
        return false;
    for (; text[i] >= '0' && text[i] <= '9'; i++) {
        uint64_t digit = (uint64_t)(text[i] - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            *at = i;
            return false;
        }
        v = v * 10 + digit;
    }
    *at = i;
    *value = v;
    return true;
}

/* "/R=start,end" or "/R=start," (end: the input's end). False with *at
 * at the offending byte. */
bool ParseRange(const char* a, uint64_t* start, uint64_t* end, uint32_t* at)
{
    *at = 2;
    if (a[2] != '=')
        return false;
    *at = 3;
    uint64_t first = 0, last = UnknownSize;
    if (!ParseOffset(a, at, &first) || a[*at] != ',')
        return false;
    ++*at;
    if (a[*at] != 0 && !ParseOffset(a, at, &last))
        return false;
    if (a[*at] != 0 || first > last)
        return false;
    *start = first;
    *end = last;
    return true;
}

int32_t Refuse(ArgumentUse* use, Refusal why, uint32_t at, int32_t code)
{
    use->refusal = why;
    use->at = at;
    return code;
}

/* The engine's refusal of the filter settings, as the command line names
 * it. Substring's text and the pattern are never missing here: /S= and /E=
 * refuse an empty one. */
Refusal RefusalOf(FilterRefusal refusal)
{
    switch (refusal) {
    case FilterRefusal::Accepted:
        return NotRefused;
    case FilterRefusal::SetMissing:
        return SetMissing;
    case FilterRefusal::TextMissing:
        return TextExpected;
    case FilterRefusal::BoundMissing:
        return BoundMissing;
    case FilterRefusal::BoundsReversed:
        return BoundsReversed;
    case FilterRefusal::PatternMissing:
        return PatternExpected;
    case FilterRefusal::BadPattern:
        return BadPattern;
    case FilterRefusal::NoMemory:
        return PatternNoMemory;
    case FilterRefusal::BadList:
        return BadList;
    }
    return SetMissing;
}

} // namespace

void StartSettings(CommandLineSettings* s)
{
    memset(s, 0, sizeof *s);
    s->job.inputPath = "input.txt";
    s->job.maskOutPath = "mask.txt";
    s->job.noMaskOutPath = "nomask.txt";
    s->job.maskOutMode = OutputMode::ReWrite;
    s->job.noMaskOutMode = OutputMode::ReWrite;
    s->job.filter.kind = FilterKind::Allowed;
    s->job.filter.asciiRange = true;
}

int32_t ParseArgument(CommandLineSettings* s, const char* a, uint32_t byteCount, ArgumentUse* use)
{
    use->slot = NoSlot;
    use->keepsText = false;
    use->refusal = NotRefused;
    use->at = 0;
    if (a[0] != '/' && a[0] != '-')
        return Refuse(use, NotAnOption, 0, ExitRefused);
    const char letter = a[1];
    if (letter == 0)
        return Refuse(use, LetterMissing, 1, ExitRefused);
    const char* rest = a + 3; /* read only once a[2] is known not to be the NUL */

    if (Is(letter, 'I') || Is(letter, 'M') || Is(letter, 'N')) {
        if (a[2] != '=')
            return Refuse(use, PathExpected, 2, ByteCode(letter, byteCount));
        if (Is(letter, 'I')) {
            s->job.inputPath = rest;
            use->slot = InputSlot;
        } else if (Is(letter, 'M')) {
            s->job.maskOutPath = rest;
            use->slot = MaskOutSlot;
        } else {
            s->job.noMaskOutPath = rest;
            use->slot = NoMaskOutSlot;
        }
        use->keepsText = true;
        return ArgumentAccepted;
    }
    if (Is(letter, 'S')) {
        if (a[2] != '=' || rest[0] == 0)
            return Refuse(use, TextExpected, a[2] != '=' ? 2 : 3, ByteCode(letter, byteCount));
        s->job.filter.kind = FilterKind::Substring;
        s->text = rest;
        s->textOption = a;
        use->slot = TextSlot;
        use->keepsText = true;
        return ArgumentAccepted;
    }
    if (Is(letter, 'A')) {
        if (a[2] != '+' && a[2] != '-')
            return Refuse(use, SignExpected, 2, ExitRefused);
        s->job.filter.kind = FilterKind::Allowed;
        s->job.filter.asciiRange = a[2] == '+';
        s->text = rest[0] ? rest : nullptr;
        s->textOption = rest[0] ? a : nullptr;
        use->slot = TextSlot;
        use->keepsText = rest[0] != 0;
        return ArgumentAccepted;
    }
    if (Is(letter, 'E')) {
        if (a[2] != '=' || rest[0] == 0)
            return Refuse(use, PatternExpected, a[2] != '=' ? 2 : 3, ByteCode(letter, byteCount));
        s->job.filter.kind = FilterKind::Regex;
        s->text = rest;
        s->textOption = a;
        use->slot = TextSlot;
        use->keepsText = true;
        return ArgumentAccepted;
    }
    if (Is(letter, 'F')) {
        if (a[2] != '=' || rest[0] == 0)
            return Refuse(use, ListPathExpected, a[2] != '=' ? 2 : 3, ByteCode(letter, byteCount));
        s->job.filter.kind = FilterKind::List;
        s->listPath = rest;
        s->listOption = a;
        use->slot = ListSlot;
        use->keepsText = true;
        return ArgumentAccepted;
    }
    if (Is(letter, 'P')) {
        if (a[2] != '+' && a[2] != '-')
            return Refuse(use, SignExpected, 2, ExitRefused);
        s->progress = a[2] == '+' ? ProgressAlways : ProgressNever;
        return ArgumentAccepted;
    }
    if (Is(letter, 'V')) {
        s->summary = true;
        return ArgumentAccepted;
    }
    if (Is(letter, 'R')) {
        uint32_t at = 0;
        if (!ParseRange(a, &s->job.rangeStart, &s->job.rangeEnd, &at))
            return Refuse(use, RangeExpected, at, ExitRefused);
        s->job.ranged = true;
        return ArgumentAccepted;
    }
    /* The last /C and /U hold, whichever filter comes after them. */
    if (Is(letter, 'C') || Is(letter, 'U')) {
        if (a[2] != '+' && a[2] != '-')
            return Refuse(use, SignExpected, 2, ExitRefused);
        if (Is(letter, 'C'))
            s->job.filter.caseInsensitive = a[2] == '+';
        else
            s->job.filter.byteCharacters = a[2] == '-';
        return ArgumentAccepted;
    }
    if (Is(letter, 'L')) {
        if (Is(a[2], 'N'))
            s->job.filter.minLength = ParseDecimal(rest);
        else if (Is(a[2], 'X'))
            s->job.filter.maxLength = ParseDecimal(rest);
        else
            return Refuse(use, BoundExpected, 2, ByteCode(a[2], byteCount));
        s->job.filter.kind = FilterKind::Length;
        return ArgumentAccepted;
    }
    if (Is(letter, 'O')) {
        OutputMode* mode;
        if (Is(a[2], 'M'))
            mode = &s->job.maskOutMode;
        else if (Is(a[2], 'N'))
            mode = &s->job.noMaskOutMode;
        else
            return Refuse(use, OutputExpected, 2, ByteCode(a[2], byteCount));
        const char m = a[3];
        if (Is(m, 'R'))
            *mode = OutputMode::ReWrite;
        else if (Is(m, 'A'))
            *mode = OutputMode::AppEnd;
        else if (Is(m, 'N'))
            *mode = OutputMode::None;
        else
            return Refuse(use, ModeExpected, 3, ByteCode(m, byteCount));
        return ArgumentAccepted;
    }
    return Refuse(use, UnknownLetter, 1, ByteCode(letter, byteCount));
}

uint32_t CheckFilterParameters(CommandLineSettings* s, Refusal* why, const FilterList* list)
{
    Refusal ignored;
    if (!why)
        why = &ignored;
    FilterSettings* f = &s->job.filter;
    if (f->kind == FilterKind::Allowed && s->text && s->text[0]) {
        /* The set's terminating NUL is a member of every set given here. */
        f->allowedSet = (const uint8_t*)s->text;
        f->allowedCount = BoundedLength(s->text, 0xFFFFFFFFu);
    }
    if (f->kind == FilterKind::Substring)
        f->substring = s->text; /* only /S= chooses it, and it refuses an empty text */
    if (f->kind == FilterKind::Regex)
        f->pattern = s->text; /* only /E= chooses it, and it refuses an empty pattern */
    if (f->kind == FilterKind::List) {
        f->list = list ? list->bytes : nullptr;
        f->listLength = list ? list->length : 0;
    }
    s->filterReason[0] = 0;
    *why = RefusalOf(CheckFilter(f, s->filterReason, sizeof s->filterReason));
    if (*why == PatternNoMemory)
        return ExitOutOfMemory;
    return *why == NotRefused ? 0u : (uint32_t)ExitRefused;
}

uint32_t ParseDecimal(const char* text)
{
    uint64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > 0xFFFFFFFFu)
            value = 0xFFFFFFFFu; /* saturate: 2^32 must not wrap to "no bound" */
    }
    return (uint32_t)value;
}

uint32_t BoundedLength(const char* text, uint32_t limit)
{
    uint32_t n = 0;
    while (n < limit) {
        if (text[n++] == 0)
            break;
    }
    return n;
}
