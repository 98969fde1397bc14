#include "code_page.h"

#include <windows.h>

/* Without the no-best-fit check the system would put a look-alike for what
 * the code page lacks: "ā.txt" would name "a.txt", a full-width "．．／"
 * would climb out of the folder, "Ж" would become "?". UTF-8 (and UTF-7)
 * refuse that flag and the used-default report; there the only text without
 * bytes is a lone surrogate, which WC_ERR_INVALID_CHARS refuses. */
Conversion ToCodePage(const wchar_t* text, int length, char* bytes, int room, int* count)
{
    *count = 0;
    if (length == 0)
        return Converted;
    BOOL usedDefault = FALSE;
    int got = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, bytes, room, nullptr, &usedDefault);
    if (got == 0 && (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
        usedDefault = FALSE;
        got = WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, text, length, bytes, room, nullptr, nullptr);
    }
    if (got == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? TooLong : NotRepresented;
    if (usedDefault)
        return NotRepresented;
    *count = got;
    return Converted;
}
