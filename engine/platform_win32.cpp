/*
 * The platform layer on Windows: the kernel's file services with read-only
 * sharing (so an output naming the open input, or a second open for writing
 * of one file, fails), and the page allocator for blocks.
 */
#include <windows.h>

#include "platform.h"

namespace {

/* Keeps each call's count far below what a DWORD holds. */
const size_t MaxTransfer = 0x40000000;

HANDLE H(FileHandle file) { return (HANDLE)file; }

bool OpenInput(void*, const char* path, FileHandle* file)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    *file = (FileHandle)h;
    return true;
}

/* OPEN_ALWAYS for ReWrite too: the file is emptied (EmptyOutput) only once
 * the run has its input, both outputs and its blocks. */
bool OpenOutput(void*, const char* path, OutputMode, FileHandle* file)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    *file = (FileHandle)h;
    return true;
}

bool FileSize(void*, FileHandle file, uint64_t* size)
{
    /* A pipe or a device (NUL, a console) has no size to know. */
    if (GetFileType(H(file)) != FILE_TYPE_DISK)
        return false;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(H(file), &high);
    /* 0xFFFFFFFF is also a valid low half; only the error code tells. */
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return false;
    *size = ((uint64_t)high << 32) | low;
    return true;
}

bool EmptyOutput(void*, FileHandle file)
{
    if (GetFileType(H(file)) != FILE_TYPE_DISK)
        return true; /* NUL and the like have nothing to cut */
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(H(file), 0, &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return false;
    return SetEndOfFile(H(file)) != 0;
}

bool SeekToEnd(void*, FileHandle file)
{
    LONG high = 0; /* with a high half, files of 4 GiB and more work too */
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(H(file), 0, &high, FILE_END);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

bool Read(void*, FileHandle file, void* buffer, size_t count, size_t* got)
{
    size_t done = 0;
    while (done < count) {
        DWORD ask = (DWORD)(count - done < MaxTransfer ? count - done : MaxTransfer);
        DWORD n = 0;
        if (!ReadFile(H(file), (char*)buffer + done, ask, &n, nullptr)) {
            *got = done;
            return false;
        }
        if (n == 0)
            break; /* the file ended early */
        done += n;
    }
    *got = done;
    return true;
}

bool Write(void*, FileHandle file, const void* buffer, size_t count, size_t* written)
{
    size_t done = 0;
    while (done < count) {
        DWORD ask = (DWORD)(count - done < MaxTransfer ? count - done : MaxTransfer);
        DWORD n = 0;
        if (!WriteFile(H(file), (const char*)buffer + done, ask, &n, nullptr) || n == 0) {
            *written = done;
            return false;
        }
        done += n;
    }
    *written = done;
    return true;
}

bool Close(void*, FileHandle file) { return CloseHandle(H(file)) != 0; }

/* Until the new files of a ReWrite run land here, outputs are written in
 * place: a seal has nothing to add, a keep or a drop closes. */
bool EndOutput(void*, FileHandle file, OutputEnd how)
{
    return how == SealOutput || CloseHandle(H(file)) != 0;
}

void* TakeBlock(void*, size_t size)
{
    return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
}

void GiveBlock(void*, void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

const Platform win32Platform = {
    nullptr, OpenInput, OpenOutput, FileSize, SeekToEnd, Read,        Write,
    Close,   TakeBlock, GiveBlock,  EmptyOutput,
    nullptr, /* WriteFileGather needs unbuffered, page-aligned I/O: the run
              * copies into its output buffers instead */
    0,       /* one read per cycle, as large as the chunk buffer allows */
    EndOutput,
};

} // namespace

const Platform* SystemPlatform(void) { return &win32Platform; }

