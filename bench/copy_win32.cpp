/*
 * A plain copy through the Windows file services, for timing Vendrel_c.exe
 * against under Wine (scripts/bench-wine): ReadFile and WriteFile of one
 * piece size, nothing else.
 *   copy_bench.exe input output piece-bytes
 */
#include <windows.h>

#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    DWORD piece = (DWORD)strtoul(argv[3], nullptr, 10);
    HANDLE in = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    void* buffer = VirtualAlloc(nullptr, piece, MEM_COMMIT, PAGE_READWRITE);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !buffer || !piece)
        return 3;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buffer, piece, &got, nullptr))
            return 4;
        if (got == 0)
            break;
        if (!WriteFile(out, buffer, got, &put, nullptr) || put != got)
            return 5;
    }
    CloseHandle(in);
    return CloseHandle(out) ? 0 : 6;
}
