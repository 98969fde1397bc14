/*
 * Vendrel_c's progress line on standard error (the POSIX program).
 *
 * The engine tells the observer, on the run's own thread, after each piece
 * whose records have all been handed out; the line shows the input bytes
 * done, the rate and the time, and for a sized input the share and the time
 * left. Nothing shows in a run's first second, so that a short run stays
 * silent. On a terminal the line is redrawn in place at most ten times a
 * second and fitted to the window's width; elsewhere (asked for with /P+)
 * each update is a line of its own, at most one a second. The observer
 * never stops a run: a stop comes from a signal, through the file layer.
 */
#ifndef VENDREL_CLI_PROGRESS_H
#define VENDREL_CLI_PROGRESS_H

#include <stddef.h>
#include <stdint.h>

enum ProgressStyle : uint32_t {
    ProgressInPlace, /* a terminal: one line, redrawn after a carriage return */
    ProgressLines,   /* anything else: a new line each time */
};

struct ProgressLine {
    int fd;
    ProgressStyle style;
    uint64_t (*now)(void);       /* nanoseconds on a clock that never goes back */
    unsigned (*columns)(int fd); /* the terminal's width, 0 when unknown */
    uint64_t start;
    uint64_t next;  /* no draw before this time */
    size_t shown;   /* in place: the columns of the line on the terminal, 0 for none */
};

enum : uint64_t { ProgressDelay = 1000000000ull }; /* nothing shows before this much of a run */

/* The system's monotonic clock and the terminal's width (TIOCGWINSZ). */
uint64_t ProgressClock(void);
unsigned TerminalColumns(int fd);

/* Start the line's clock as the run starts. */
void StartProgress(ProgressLine* line, int fd, ProgressStyle style, uint64_t (*now)(void) = ProgressClock,
                   unsigned (*columns)(int fd) = TerminalColumns);

/* The engine's ProgressFn: draws when it is time; always true. */
bool TellProgress(void* line, uint64_t consumed, uint64_t size);

/* As the run ends, before any other line: the line on the terminal is
 * blanked and the cursor put back at its start. */
void EndProgress(ProgressLine* line);

/* The line's text (without line end or carriage return) into out[0, room),
 * NUL-terminated, at most `columns` - 1 bytes when columns is not 0 (the
 * last column would make some terminals wrap): whole parts are left out
 * from the end first. size UnknownSize: a stream. Returns its length. */
size_t FormatProgress(char* out, size_t room, uint64_t consumed, uint64_t size, uint64_t elapsed,
                      unsigned columns);

#endif
