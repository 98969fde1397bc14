/*
 * Vendrel_c's entry on Windows: a windowed-subsystem program that shows
 * nothing. It takes its command line as wide text, converts each argument
 * to the ANSI code page into a buffer of its own, and ends through
 * ExitProcess with the exit code as its only report.
 */
#include <windows.h>

#include <shellapi.h>

#include "code_page.h"
#include "list_file.h"
#include "options.h"
#include "platform.h"
#include "results.h"

namespace {

/* Large enough for any converted argument: a command line holds at most
 * 32767 UTF-16 units, and no ANSI code page needs more than two bytes for
 * one of them. */
const SIZE_T ArgumentBufferSize = 1048576;

char* slotBuffer[SlotCount]; /* the argument buffer behind each setting */

void ReleaseBuffer(char** buffer)
{
    if (*buffer) {
        VirtualFree(*buffer, 0, MEM_RELEASE);
        *buffer = nullptr;
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    CommandLineSettings settings;
    StartSettings(&settings);
    /* A pattern and the text are in the ANSI code page: its characters are
     * bytes unless that code page is UTF-8. */
    settings.job.filter.byteCharacters = GetACP() != CP_UTF8;

    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        ExitProcess(ExitOutOfMemory);
    for (int i = 1; i < count; i++) {
        char* buffer = (char*)VirtualAlloc(nullptr, ArgumentBufferSize, MEM_COMMIT, PAGE_READWRITE);
        if (!buffer)
            ExitProcess(ExitOutOfMemory);
        /* Exactly or not at all: a best-fit look-alike would name another
         * file ("ā" as "a", "∕" as "/") or search for another text. */
        int bytes = 0;
        if (ToCodePage(arguments[i], -1, buffer, (int)ArgumentBufferSize - 1, &bytes) != Converted)
            ExitProcess(ExitRefused); /* before any file is touched */
        ArgumentUse use;
        int32_t code = ParseArgument(&settings, buffer, (uint32_t)bytes, &use);
        if (code != ArgumentAccepted)
            ExitProcess((UINT)code);
        /* A later option replaces an earlier one's text: its buffer can go. */
        if (use.slot != NoSlot)
            ReleaseBuffer(&slotBuffer[use.slot]);
        if (use.keepsText)
            slotBuffer[use.slot] = buffer;
        else
            ReleaseBuffer(&buffer);
    }
    GlobalFree(arguments);

    /* The list's bytes as the file holds them, in the ANSI code page like
     * a pattern, read before any other file is opened: 2 when it cannot
     * be read, 7 for want of memory. */
    FilterList list = {};
    if (settings.job.filter.kind == FilterKind::List) {
        RunResult read = ReadFilterList(SystemPlatform(), settings.listPath, &list, nullptr);
        if (read != RunResult::Done)
            ExitProcess(read == RunResult::OutOfMemory ? ExitOutOfMemory : ExitInputNotOpened);
    }
    UINT refused = CheckFilterParameters(&settings, nullptr, &list);
    if (refused)
        ExitProcess(refused);
    RunResult result = RunRoutingJob(&settings.job);
    ReleaseBuffer(&slotBuffer[TextSlot]);
    ReleaseFilterList(SystemPlatform(), &list);
    ExitProcess(ExitCodeFor(result));
}
