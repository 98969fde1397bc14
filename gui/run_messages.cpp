/*
 * The dialog's words for what "Go!" refuses and for what a run ends with,
 * each said once. Every one goes into one error box; a run that shows none
 * succeeded.
 */
#include <windows.h>

#include "run_job.h"
#include "window_state.h"

namespace {

const char OutOfMemoryText[] = "Out of memory!";
const char StoppedText[] = "Stopped: the outputs hold the records of the first ";

/* Every result and its message. Stopped's text goes on with the count. */
const struct {
    RunResult result;
    const char* text;
} ResultTexts[] = {
    {RunResult::Done, nullptr},
    {RunResult::InputNotOpened, "Cannot open the input file!"},
    {RunResult::BadFile, "Bad file!"},
    {RunResult::EmptyFile, "File is empty!"},
    {RunResult::OutputNotOpened, "Cannot open an output file!"},
    {RunResult::OutputNotWritten, "Cannot write an output file!"},
    {RunResult::OutOfMemory, OutOfMemoryText},
    {RunResult::Stopped, StoppedText},
};

char stoppedMessage[96];
char badPatternMessage[600]; /* "Bad pattern!", a line end and the engine's reason */

const char* WithCount(const char* text, uint64_t count)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + count % 10);
        count /= 10;
    } while (count);
    char* at = stoppedMessage;
    for (const char* p = text; *p; p++)
        *at++ = *p;
    while (n)
        *at++ = digits[--n];
    for (const char* p = " bytes."; *p; p++)
        *at++ = *p;
    *at = 0;
    return stoppedMessage;
}

} // namespace

const char* FieldMessage(FieldRefusal refusal)
{
    switch (refusal) {
    case FieldRefusal::Accepted:
        return nullptr;
    case FieldRefusal::NotInCodePage:
        return "Name or text not in the system's code page!";
    case FieldRefusal::PathTooLong:
        return "Path is too long!";
    case FieldRefusal::NoMemory:
        return OutOfMemoryText;
    case FieldRefusal::ListUnreadable:
        return "Cannot read the list file!";
    }
    return OutOfMemoryText; /* never silent: a refusal not listed is no success */
}

namespace {

/* text, then the reason under it, as much of it as the message holds. */
const char* WithReason(const char* text, const char* reason)
{
    char* at = badPatternMessage;
    char* end = badPatternMessage + sizeof badPatternMessage - 1;
    for (const char* p = text; *p; p++)
        *at++ = *p;
    if (reason && *reason) {
        *at++ = '\r';
        *at++ = '\n';
        for (const char* p = reason; *p && at < end; p++)
            *at++ = *p;
    }
    *at = 0;
    return badPatternMessage;
}

} // namespace

const char* FilterMessage(FilterRefusal refusal, const char* reason)
{
    /* In FilterRefusal's order. */
    static const char* const texts[] = {nullptr,         "No Allowed",   "Substring is empty!",
                                        "Min=0\r\nMax=0", "Min>Max",      "Pattern is empty!",
                                        "Bad pattern!",  OutOfMemoryText, "List is too large!"};
    static_assert(sizeof texts / sizeof texts[0] == (uint32_t)FilterRefusal::BadList + 1, "a text per refusal");
    if (refusal == FilterRefusal::BadPattern)
        return WithReason(texts[(uint32_t)refusal], reason);
    if ((uint32_t)refusal < sizeof texts / sizeof texts[0])
        return texts[(uint32_t)refusal];
    return "No Allowed"; /* never silent: the engine refused */
}

const char* ResultMessage(RunResult result, uint64_t consumed)
{
    for (const auto& entry : ResultTexts)
        if (entry.result == result)
            return entry.text == StoppedText ? WithCount(StoppedText, consumed) : entry.text;
    return OutOfMemoryText; /* never silent: a result not listed is no success */
}

void ShowError(const char* text)
{
    MessageBoxA(mainWindow.window, text, nullptr, MB_ICONERROR | MB_OK);
}
