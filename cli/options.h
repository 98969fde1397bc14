/*
 * The command line of Vendrel_c: one option per argument, turned into a
 * RoutingJob, and the exit codes that report refusals and run results.
 *
 * Arguments arrive as NUL-terminated byte strings in the ANSI code page
 * (converted on Windows, as the system gives them elsewhere). The job points
 * into them, so the caller keeps an argument alive while a setting uses it;
 * ParseArgument says which setting that is.
 */
#ifndef VENDREL_CLI_OPTIONS_H
#define VENDREL_CLI_OPTIONS_H

#include <stdint.h>

#include "list_file.h"
#include "vendrel.h"

/* Exit codes besides the byte codes of refused arguments. */
enum ExitCode : uint32_t {
    ExitDone = 0,
    ExitRefused = 1, /* a refused command line that has no byte code of its own */
    ExitInputNotOpened = 2,
    ExitBadFile = 3,
    ExitEmptyFile = 4,
    ExitOutputNotOpened = 5,
    ExitOutputNotWritten = 6,
    ExitOutOfMemory = 7,
};

/* The settings that an argument's text can back. */
enum SettingSlot : uint32_t { NoSlot, InputSlot, MaskOutSlot, NoMaskOutSlot, TextSlot, ListSlot, SlotCount };

enum : uint32_t { FilterReasonSize = 512 };

/* /P: the progress line on standard error. */
enum ProgressChoice : uint32_t {
    ProgressOnTerminal, /* no /P: only while standard error is a terminal */
    ProgressAlways,     /* /P+ */
    ProgressNever,      /* /P- */
};

struct CommandLineSettings {
    RoutingJob job;
    const char* listPath;   /* /F=: the list file (the job's filter is List); null = none */
    const char* listOption; /* the whole argument that gave listPath, as typed */
    ProgressChoice progress;
    bool summary; /* /V: one line of counts after a run that ends done */
    const char* text; /* the Allowed set, the Substring text or the pattern; null or "" = none */
    const char* textOption; /* the whole argument that gave text, as typed */
    char filterReason[FilterReasonSize]; /* the engine's reason for refusing the filter, or "" */
};

/* Why a command line was refused, for the programs that can say so. */
enum Refusal : uint32_t {
    NotRefused,
    NotAnOption,      /* no "/" or "-" first: a bare word or an empty argument */
    LetterMissing,    /* the prefix alone */
    UnknownLetter,    /* the byte after the prefix */
    PathExpected,     /* I, M or N without "=" */
    TextExpected,     /* S without "=", or nothing after it */
    PatternExpected,  /* E without "=", or nothing after it */
    ListPathExpected, /* F without "=", or nothing after it */
    SignExpected,     /* A, C, U or P without "+" or "-" */
    RangeExpected,    /* R not followed by "=start,end" or "=start," in 64-bit decimals, start <= end */
    BoundExpected,    /* L without N or X */
    OutputExpected,   /* O without M or N */
    ModeExpected,     /* OM or ON without R, A or N */
    SetMissing,       /* after the last argument: /A- and no set */
    BoundMissing,     /* Length without a bound */
    BoundsReversed,   /* Length with the minimum above a non-zero maximum */
    BadPattern,       /* a pattern that does not compile, is too large or uses \C (filterReason says) */
    PatternNoMemory,  /* compiling the pattern could not have its memory */
    BadList,          /* a list too large for the memory limit (filterReason says) */
};

struct ArgumentUse {
    SettingSlot slot; /* the setting this argument replaced, NoSlot for none */
    bool keepsText;   /* the job now points into the argument */
    Refusal refusal;  /* NotRefused unless the argument was refused */
    uint32_t at;      /* refused: the offending byte's offset in the argument */
};

/* Zero everything, then the defaults: "input.txt", "mask.txt", "nomask.txt",
 * both ReWrite, Allowed with the ASCII range on and no set; for a pattern,
 * case-sensitive and UTF-8 (a program may choose bytes before parsing). */
void StartSettings(CommandLineSettings* settings);

enum : int32_t { ArgumentAccepted = -1 };

/* Apply one argument (byteCount: its converted length, terminator included).
 * Returns ArgumentAccepted, or the exit code that refuses the command line. */
int32_t ParseArgument(CommandLineSettings* settings, const char* argument, uint32_t byteCount,
                      ArgumentUse* use);

/* After the last argument: fills in the Allowed set (its bytes and
 * terminating NUL), the Substring text, the pattern or the list (the bytes
 * the program read from listPath with ReadFilterList; none: a list of no
 * string), and has the engine check the filter's settings (CheckFilter,
 * its reason in filterReason). 0 to run, else the refusing exit code (and,
 * when `why` is given, the engine's refusal in the command line's names). */
uint32_t CheckFilterParameters(CommandLineSettings* settings, Refusal* why = nullptr,
                               const FilterList* list = nullptr);

/* Decimal digits from the first byte on; stops at the first non-digit.
 * Saturates at 4294967295 rather than wrapping. */
uint32_t ParseDecimal(const char* text);

/* Bytes up to and including the first NUL, at most limit. */
uint32_t BoundedLength(const char* text, uint32_t limit);

#endif
