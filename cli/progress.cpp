/*
 * The progress line (progress.h).
 */
#include "progress.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "platform.h" /* UnknownSize */

namespace {

const uint64_t InPlaceEvery = 100000000ull; /* ten draws a second at most */
const uint64_t LineEvery = 1000000000ull;   /* a new line a second at most */

/* "812 B", "1.2 KiB" ... "3.0 TiB". */
void PutBytes(char* out, size_t room, double bytes)
{
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024) {
        snprintf(out, room, "%.0f B", bytes);
        return;
    }
    unsigned unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        unit++;
    }
    snprintf(out, room, "%.1f %s", bytes, units[unit]);
}

/* "m:ss", or "h:mm:ss" from an hour on. */
void PutTime(char* out, size_t room, double seconds)
{
    uint64_t s = seconds > 0 ? (uint64_t)seconds : 0;
    if (s < 3600)
        snprintf(out, room, "%u:%02u", (unsigned)(s / 60), (unsigned)(s % 60));
    else
        snprintf(out, room, "%llu:%02u:%02u", (unsigned long long)(s / 3600), (unsigned)(s / 60 % 60),
                 (unsigned)(s % 60));
}

/* Write all of it: a terminal may take a line in parts, and a signal may
 * cut a write short. Nothing is said of a failure: the line is a courtesy. */
void WriteAll(int fd, const char* text, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, text, n);
        if (done < 0 && errno == EINTR)
            continue; /* the stop signal's handler ran: the blank must still reach the terminal */
        if (done <= 0)
            return;
        text += done;
        n -= (size_t)done;
    }
}

void Blank(int fd, size_t columns, char* buffer, size_t room)
{
    size_t n = 0;
    buffer[n++] = '\r';
    while (n < room - 1 && n <= columns)
        buffer[n++] = ' ';
    buffer[n++] = '\r';
    WriteAll(fd, buffer, n);
}

} // namespace

uint64_t ProgressClock(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

unsigned TerminalColumns(int fd)
{
    struct winsize w;
    if (ioctl(fd, TIOCGWINSZ, &w) != 0)
        return 0;
    return w.ws_col;
}

size_t FormatProgress(char* out, size_t room, uint64_t consumed, uint64_t size, uint64_t elapsed, unsigned columns)
{
    const bool sized = size != UnknownSize && size > 0;
    const double seconds = (double)elapsed / 1e9;
    char done[32], total[32], rate[40], spent[40], left[40];
    PutBytes(done, sizeof done, (double)consumed);
    char head[96];
    if (sized) {
        PutBytes(total, sizeof total, (double)size);
        unsigned share = (unsigned)((double)consumed * 100 / (double)size);
        if (share > 99 && consumed < size)
            share = 99; /* 100% only once it is all done */
        snprintf(head, sizeof head, "%u%% %s of %s", share, done, total);
    } else {
        snprintf(head, sizeof head, "%s", done);
    }
    rate[0] = left[0] = 0;
    if (seconds > 0) {
        PutBytes(rate, sizeof rate - 2, (double)consumed / seconds);
        strcat(rate, "/s");
    }
    PutTime(spent, sizeof spent - 8, seconds);
    strcat(spent, " elapsed");
    if (sized && consumed > 0 && consumed <= size) {
        PutTime(left, sizeof left - 5, seconds * (double)(size - consumed) / (double)consumed);
        strcat(left, " left");
    }

    /* Tried in turn until one fits: all of it, then without the program's
     * name, the elapsed time, the rate and the time left. */
    const char* parts[] = {head, rate, spent, left};
    const unsigned keep[][5] = {{1, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {0, 1, 1, 0, 1}, {0, 1, 0, 0, 1}, {0, 1, 0, 0, 0}};
    const size_t limit = columns ? columns - 1 : (size_t)-1;
    size_t n = 0;
    for (const unsigned* k : keep) {
        n = (size_t)snprintf(out, room, "%s", k[0] ? "Vendrel_c: " : "");
        for (unsigned i = 0; i < 4; i++)
            if (k[i + 1] && parts[i][0])
                n += (size_t)snprintf(out + n, n < room ? room - n : 0, "%s%s", i ? ", " : "", parts[i]);
        if (n >= room)
            n = room - 1;
        if (n <= limit)
            return n;
    }
    out[limit] = 0; /* even the share and bytes are wider: cut */
    return limit;
}

void StartProgress(ProgressLine* line, int fd, ProgressStyle style, uint64_t (*now)(void),
                   unsigned (*columns)(int fd))
{
    line->fd = fd;
    line->style = style;
    line->now = now;
    line->columns = columns;
    line->start = now();
    line->next = line->start + ProgressDelay;
    line->shown = 0;
}

bool TellProgress(void* context, uint64_t consumed, uint64_t size)
{
    ProgressLine* line = (ProgressLine*)context;
    uint64_t now = line->now();
    if (now < line->next)
        return true;
    const bool inPlace = line->style == ProgressInPlace;
    line->next = now + (inPlace ? InPlaceEvery : LineEvery);
    unsigned columns = inPlace ? line->columns(line->fd) : 0;
    if (inPlace && columns == 1)
        return true; /* no room for a character */
    char text[512];
    text[0] = '\r';
    size_t n = 1 + FormatProgress(text + 1, sizeof text - 2, consumed, size, now - line->start, columns);
    if (inPlace) {
        /* Over what is left of the longer line before, within the window. */
        size_t width = n - 1;
        size_t over = line->shown;
        if (columns && over > columns - 1)
            over = columns - 1;
        while (n < sizeof text && width < over) {
            text[n++] = ' ';
            width++;
        }
        line->shown = n - 1;
        WriteAll(line->fd, text, n);
    } else {
        text[n++] = '\n';
        WriteAll(line->fd, text + 1, n - 1);
    }
    return true;
}

void EndProgress(ProgressLine* line)
{
    if (line->style != ProgressInPlace || line->shown == 0)
        return;
    /* The whole row where the width is known: the terminal may have echoed
     * a ^C behind the line. */
    unsigned columns = line->columns(line->fd);
    size_t blank = columns > 1 ? columns - 1 : line->shown + 2;
    char buffer[1024];
    Blank(line->fd, blank, buffer, sizeof buffer);
    line->shown = 0;
}
