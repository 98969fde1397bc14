/*
 * Reading the list filter's file before the run (list_file.h): a file of
 * known size in one read into one block; a stream in growing blocks until
 * a read comes up short, as the run reads a stream.
 */
#include "list_file.h"

#include <string.h>

namespace {

/* A stream's first block; each next one is twice as large. */
const size_t FirstStreamBlock = (size_t)64 << 10;

/* The most that is read of any list (list_file.h). */
const size_t ReadLimit = ListFileLimit + 1;

RunResult Failed(const Platform* os, RunResult result, int32_t* systemCode, bool systemSaid = true)
{
    if (systemCode)
        *systemCode = systemSaid && os->LastError ? os->LastError(os->context) : 0;
    return result;
}

/* size bytes (at least one) in one read. */
RunResult ReadSized(const Platform* os, FileHandle file, uint64_t size, FilterList* list, int32_t* code)
{
    const size_t want = size < ReadLimit ? (size_t)size : ReadLimit;
    uint8_t* block = (uint8_t*)os->TakeBlock(os->context, want);
    if (!block)
        return Failed(os, RunResult::OutOfMemory, code);
    size_t got = 0;
    const bool read = os->Read(os->context, file, block, want, &got);
    if (!read || got < want) {
        /* A short read is no failing call: the file is shorter than its
         * size said, and the system has no code for that. */
        RunResult result = Failed(os, RunResult::BadFile, code, !read);
        os->GiveBlock(os->context, block, want);
        return result;
    }
    list->bytes = block;
    list->length = want;
    list->blockSize = want;
    return RunResult::Done;
}

RunResult ReadStream(const Platform* os, FileHandle file, FilterList* list, int32_t* code)
{
    size_t blockSize = FirstStreamBlock;
    uint8_t* block = (uint8_t*)os->TakeBlock(os->context, blockSize);
    if (!block)
        return Failed(os, RunResult::OutOfMemory, code);
    size_t length = 0;
    for (;;) {
        const size_t ask = blockSize - length;
        size_t got = 0;
        if (!os->Read(os->context, file, block + length, ask, &got)) {
            RunResult result = Failed(os, RunResult::BadFile, code);
            os->GiveBlock(os->context, block, blockSize);
            return result;
        }
        length += got;
        if (got < ask || length == ReadLimit)
            break; /* its end, or as much as any list may hold */
        const size_t larger = blockSize * 2 < ReadLimit ? blockSize * 2 : ReadLimit;
        uint8_t* grown = (uint8_t*)os->TakeBlock(os->context, larger);
        if (!grown) {
            RunResult result = Failed(os, RunResult::OutOfMemory, code);
            os->GiveBlock(os->context, block, blockSize);
            return result;
        }
        memcpy(grown, block, length);
        os->GiveBlock(os->context, block, blockSize);
        block = grown;
        blockSize = larger;
    }
    if (length == 0) {
        os->GiveBlock(os->context, block, blockSize);
        return RunResult::Done;
    }
    list->bytes = block;
    list->length = length;
    list->blockSize = blockSize;
    return RunResult::Done;
}

} // namespace

RunResult ReadFilterList(const Platform* os, const char* path, FilterList* list, int32_t* systemCode)
{
    *list = FilterList{};
    if (systemCode)
        *systemCode = 0;
    FileHandle file;
    if (!os->OpenInput(os->context, path, &file))
        return Failed(os, RunResult::InputNotOpened, systemCode);
    uint64_t size = 0;
    RunResult result;
    if (!os->FileSize(os->context, file, &size))
        result = Failed(os, RunResult::BadFile, systemCode);
    else if (size == UnknownSize)
        result = ReadStream(os, file, list, systemCode);
    else if (size == 0)
        result = RunResult::Done;
    else
        result = ReadSized(os, file, size, list, systemCode);
    /* Every byte is in, or none is kept: what a close of a file only read
     * could report changes nothing. */
    os->Close(os->context, file);
    return result;
}

void ReleaseFilterList(const Platform* os, FilterList* list)
{
    if (list->bytes)
        os->GiveBlock(os->context, list->bytes, list->blockSize);
    *list = FilterList{};
}
