/*
 * Wide text to the system's ANSI code page, exactly or not at all: the
 * command line's arguments of Vendrel_c.exe and the dialog program's
 * fields go through this one conversion.
 */
#ifndef VENDREL_WIN32_CODE_PAGE_H
#define VENDREL_WIN32_CODE_PAGE_H

#include <wchar.h>

enum Conversion { Converted, NotRepresented, TooLong };

/* length wide characters (-1: up to and with the terminator) into at most
 * room bytes; *count gets the bytes written. */
Conversion ToCodePage(const wchar_t* text, int length, char* bytes, int room, int* count);

#endif
