/*
 * The list filter's strings, read before the run by the one routine both
 * programs share: through the platform layer, so that the tests' layers
 * can fault it, into one platform block that the caller gives back after
 * the run. The bytes are kept as the file holds them; the List rule strips
 * each line's line end and skips empty lines.
 */
#ifndef VENDREL_ENGINE_LIST_FILE_H
#define VENDREL_ENGINE_LIST_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"
#include "vendrel.h"

/* A list file longer than this is read only up to one byte past it, and
 * the List rule refuses it (BadList): no list of that size could be
 * compiled within RE2's memory limit, and a stream without end must not
 * take all memory first. */
const size_t ListFileLimit = (size_t)64 << 20;

struct FilterList {
    uint8_t* bytes;   /* null for an empty file */
    size_t length;    /* the file's bytes */
    size_t blockSize; /* the platform block behind bytes, 0 for none */
};

/* Reads the whole file at path (a stream too, to its end; either up to
 * ListFileLimit + 1 bytes) into *list.
 * Done; InputNotOpened when it cannot be opened; BadFile when its size
 * cannot be known or a read fails; OutOfMemory when the block cannot be
 * had. On any answer but Done, *list holds nothing. *systemCode (when
 * given) receives the layer's LastError of the failing call, else 0. */
RunResult ReadFilterList(const Platform* os, const char* path, FilterList* list, int32_t* systemCode);

/* Gives the block back; harmless on a zeroed list and a second time. */
void ReleaseFilterList(const Platform* os, FilterList* list);

#endif
