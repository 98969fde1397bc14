/*
 * The platform layer on Windows: the kernel's file services with read-only
 * sharing (so an output naming the open input, or a second open for writing
 * of one file, fails), and the page allocator for blocks.
 *
 * An existing ReWrite output is written into a new file beside it, made only
 * once the run has everything (EmptyOutput), which takes the output's place
 * through ReplaceFileW when the run keeps it; a dropped run deletes the new
 * file and the output keeps its bytes. The output itself stays open, shared
 * for reading only, until it is replaced. An AppEnd output is cut back to its
 * size at open on a drop, an output the run created is deleted. Outputs that
 * no new file can stand in for (a second hard link, a file the system tells
 * nothing about, a folder where no file can be made) are written in place.
 *
 * A file is deleted only as the run's own: through the handle the run made
 * it with (which has delete access), or, where that handle had to be closed
 * first, through a new handle on its name that is checked to be the same
 * file. Deleting by name would remove whatever another program had put at
 * that name meanwhile.
 */
#include <windows.h>

#include "platform.h"

/* A file as the system tells it apart from every other: its volume and index. */
struct FileId {
    DWORD volume, high, low;
};

struct PlatformFile {
    HANDLE handle;  /* what Read and Write use: the input, the new file, or an
                       output written in place; a file the run made is held
                       with delete access */
    HANDLE output;  /* the output itself, held while a new file stands in for
                       it; INVALID_HANDLE_VALUE otherwise */
    OutputMode mode;
    bool created;    /* the output did not exist before this run opened it */
    bool flushed;    /* the new file's bytes reached the disk (Seal) */
    bool disk;       /* a file on a disk (not a device) */
    bool protect;    /* a ReWrite output that a new file may stand in for */
    bool freshMade;  /* the new file exists (at `fresh`) */
    bool sealed;     /* SealOutput was called: the run is ending */
    bool backedUp;   /* kept, its old file at `backup` until the run's end */
    DWORD carried;   /* the output's attributes, given to the new file */
    FileId outputId; /* the output's: its old file at `backup` after a keep */
    FileId freshId;  /* the new file's */
    FileRole role;   /* which output, as the engine told (OutputRole) */
    RunReport* report; /* the run's, where the layer says what it left; or null */
    LARGE_INTEGER sizeAtOpen; /* AppEnd: where a drop cuts back to */
    wchar_t* target; /* outputs: the output's full path (links resolved), or "" */
    wchar_t* fresh;  /* outputs: the new file's full path */
    wchar_t* backup; /* outputs: where a keep puts the old file while others
                        of the run may still fail */
    PlatformFile* nextKept;
};

namespace {

/* Keeps each call's count far below what a DWORD holds. */
const size_t MaxTransfer = 0x40000000;

/* Room for the longest path the system takes (\\?\ in front), and for
 * what the new file's name adds to the output's: a dot before it and
 * ".vendrel-XXXXXX" behind it. */
const size_t PathRoom = 32768;
const wchar_t FreshTag[] = L".vendrel-";
const size_t FreshLetters = 6;
const size_t FreshAdded = 1 + sizeof FreshTag / sizeof(wchar_t) - 1 + FreshLetters;
const size_t FreshRoom = PathRoom + FreshAdded + 1;
/* Of the output's name, the new file's keeps this much: names have at most
 * 255 characters. */
const size_t NameKept = 255 - FreshAdded;

/* A run seals all its outputs, then keeps them one after the other: one
 * that is kept while others of the run are sealed and not yet ended waits
 * on `kept`, undoable, until the last of them is kept (the keeps stand) or
 * one fails or is dropped (they are undone). Outputs of another run in this
 * process, still writing, are not sealed: their ends touch none of these. */
int sealedOpen;
PlatformFile* kept;

HANDLE H(FileHandle file) { return file->handle; }

/* LastError's answer on this thread: the code of the first failing system
 * call in the table's last call that failed, kept there, since the
 * clean-up after it makes calls of its own. */
thread_local DWORD lastError;
thread_local bool errorNoted; /* in the table's call under way */

void BeginCall() { errorNoted = false; }

DWORD Note(DWORD code)
{
    if (!errorNoted) {
        lastError = code;
        errorNoted = true;
    }
    return code;
}

/* The system call just made failed: false, its code noted. */
bool Failed()
{
    Note(GetLastError());
    return false;
}

/* A table call's answer; a failure that noted no code gave none. */
bool Answer(bool ok)
{
    if (!ok)
        Note(0);
    return ok;
}

/* The report of the run the calls on this thread belong to, from ReportTo
 * until the run's input is closed (every run that opens an output has
 * opened its input first). */
thread_local RunReport* runReport;

bool IdOf(HANDLE h, FileId* id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

/* Deletes the file that h holds (opened with delete access) and closes h:
 * the file itself, whatever now stands at the name it was opened by. */
bool DeleteThrough(HANDLE* h)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool deleted = SetFileInformationByHandle(*h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    DWORD why = GetLastError();
    CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
    SetLastError(why);
    return deleted;
}

/* Deletes the file at name only when it is still the one of id; true too
 * when the name holds no file or another one (nothing of the run's is left
 * there). */
bool DeleteIfSame(const wchar_t* name, const FileId& id)
{
    HANDLE h = CreateFileW(name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    FileId there;
    if (!IdOf(h, &there)) {
        DWORD why = GetLastError();
        CloseHandle(h);
        SetLastError(why);
        return false;
    }
    if (there.volume != id.volume || there.high != id.high || there.low != id.low) {
        CloseHandle(h);
        return true;
    }
    return DeleteThrough(&h);
}

/* A path as the user writes it: without the \\?\ that final paths carry. */
const wchar_t* Shown(const wchar_t* path, bool* unc)
{
    *unc = false;
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') {
        path += 4;
        if ((path[0] == L'U' || path[0] == L'u') && (path[1] == L'N' || path[1] == L'n') &&
            (path[2] == L'C' || path[2] == L'c') && path[3] == L'\\') {
            *unc = true;
            path += 3; /* \\?\UNC\server -> \\server */
        }
    }
    return path;
}

/* What an end could not give back, in the run's report by its real name (in
 * the code page, as the programs take names). */
void Leave(FileHandle file, LeftKind kind, DWORD code, const wchar_t* name)
{
    LeftBehind* left = NoteLeft(file->report, file->role, kind, (int32_t)code);
    if (!left)
        return;
    bool unc;
    const wchar_t* shown = Shown(name, &unc);
    char* out = left->name;
    int room = (int)sizeof left->name - 1;
    if (unc) {
        *out++ = '\\';
        room--;
    }
    int n = WideCharToMultiByte(CP_ACP, 0, shown, -1, out, room, nullptr, nullptr);
    if (n <= 0)
        left->name[0] = 0; /* longer than the report holds: a cut name would be another file */
}

/* One block per open file; an output's also holds its three paths. */
FileHandle NewRecord(bool output)
{
    size_t size = sizeof(PlatformFile) + (output ? (PathRoom + 2 * FreshRoom) * sizeof(wchar_t) : 0);
    FileHandle file = (FileHandle)VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!file)
        return nullptr;
    /* VirtualAlloc hands out zeroed pages: flags, counts and paths start empty */
    file->handle = INVALID_HANDLE_VALUE;
    file->output = INVALID_HANDLE_VALUE;
    if (output) {
        file->target = (wchar_t*)(file + 1);
        file->fresh = file->target + PathRoom;
        file->backup = file->fresh + FreshRoom;
    }
    return file;
}

void FreeRecord(FileHandle file)
{
    VirtualFree(file, 0, MEM_RELEASE);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool SameLetters(const char* text, size_t count, const char* name)
{
    for (size_t i = 0; i < count; i++)
        if (Upper(text[i]) != name[i])
            return false;
    return name[count] == 0;
}

/* A serial or printer port's number: 0 to 9, or the superscripts 1 to 3,
 * which Windows also takes as the digits of COM and LPT names. */
bool IsPortDigit(const char* bytes, size_t count)
{
    if (count == 1 && bytes[0] >= '0' && bytes[0] <= '9')
        return true;
    wchar_t wide[4];
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, (int)count, wide, 4);
    return n == 1 && (wide[0] == 0xB9 || wide[0] == 0xB2 || wide[0] == 0xB3);
}

/* Does the path name a device rather than a file: a reserved DOS name in
 * its last part ("nul.txt", "com1.csv", "AUX:", "con .log"), whatever the
 * folder, or the device namespace (\\.\, and \\?\ or \??\ before anything
 * but a drive or UNC)? Opening COM1 alone may touch a serial port, so this
 * is asked before the open. */
bool NamesADevice(const char* path)
{
    if (IsSeparator(path[0]) && (IsSeparator(path[1]) || path[1] == '?') &&
        (path[2] == '.' || path[2] == '?') && IsSeparator(path[3])) {
        if (path[2] == '.')
            return true;
        const char* rest = path + 4;
        bool drive = ((Upper(rest[0]) >= 'A' && Upper(rest[0]) <= 'Z') && rest[1] == ':');
        bool unc = SameLetters(rest, 3, "UNC") && IsSeparator(rest[3]);
        if (!drive && !unc)
            return true;
    }
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (IsSeparator(*p) || (*p == ':' && p == path + 1))
            name = p + 1;
    size_t stem = 0;
    while (name[stem] && name[stem] != '.' && name[stem] != ':')
        stem++;
    while (stem > 0 && name[stem - 1] == ' ')
        stem--;
    static const char* const words[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* word : words)
        if (SameLetters(name, stem, word))
            return true;
    return stem >= 4 && (SameLetters(name, 3, "COM") || SameLetters(name, 3, "LPT")) &&
           IsPortDigit(name + 3, stem - 3);
}

/* The end of a run's calls on this thread. */
void EndRun()
{
    runReport = nullptr;
}

bool OpenInput(void*, const char* path, FileHandle* file)
{
    BeginCall();
    FileHandle record = NewRecord(false);
    if (!record) {
        EndRun();
        return Failed();
    }
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Failed();
        FreeRecord(record);
        EndRun();
        return false;
    }
    record->handle = h;
    *file = record;
    return true;
}

/* The output's full path: its final path with links resolved, so that a
 * symbolic link stays a link and its target is replaced; else the given
 * path made full. False when neither can be had. */
bool FindTarget(FileHandle file, HANDLE h, const char* path)
{
    DWORD n = GetFinalPathNameByHandleW(h, file->target, PathRoom, FILE_NAME_NORMALIZED);
    if (n > 0 && n < PathRoom)
        return true;
    wchar_t* wide = file->fresh; /* free until the new file is made */
    n = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, PathRoom);
    if (n == 0)
        return false;
    n = GetFullPathNameW(wide, PathRoom, file->target, nullptr);
    if (n > 0 && n < PathRoom)
        return true;
    file->target[0] = 0;
    return false;
}

/* Opens an existing output, or makes a missing one (created). A file the
 * run makes is held with delete access, so that a drop deletes that very
 * file, not one that another program put at its name meanwhile; readers
 * must then allow deletion too while the run lasts. An existing file is
 * opened without: that access would refuse a file that another program
 * holds without delete sharing. */
HANDLE OpenOrMake(const char* path, bool* created)
{
    const DWORD make = GENERIC_WRITE | DELETE;
    for (int attempt = 0; attempt < 8; attempt++) {
        HANDLE h = CreateFileA(path, make, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        *created = h != INVALID_HANDLE_VALUE;
        if (*created || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS))
            return h;
        h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND)
            return h;
        /* A name that is there yet opens no file: a symbolic link to a file
         * that is not there, made through the link (as an open that may
         * create does; Wine then says the name existed, and the file counts
         * as one that did), or a file removed in between. */
        h = CreateFileA(path, make, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return h;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *created = true;
            return h;
        }
        CloseHandle(h); /* made by someone else meanwhile: opened as theirs next time */
    }
    SetLastError(0); /* the name kept changing: no call failed */
    return INVALID_HANDLE_VALUE;
}

/* The output keeps its bytes until the run keeps what it wrote, whatever
 * the mode. A device by its DOS name is refused before it is opened, and a
 * pipe after. */
bool OpenOutput(void*, const char* path, OutputMode mode, FileHandle* file)
{
    BeginCall();
    if (NamesADevice(path)) {
        Note(ERROR_INVALID_NAME);
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    FileHandle record = NewRecord(true);
    if (!record)
        return Failed();
    bool created = false;
    HANDLE h = OpenOrMake(path, &created);
    if (h == INVALID_HANDLE_VALUE) {
        Failed();
        FreeRecord(record);
        return false;
    }
    record->handle = h;
    record->created = created;
    record->mode = mode;
    bool found = FindTarget(record, h, path);
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info) != 0;
    /* A character device that a path reaches (only Wine's Z: drive has
     * them: Z:\dev\full) is written in place, as the Linux program writes
     * /dev/full. Windows refuses to open a read-only file for writing; Wine
     * lets root do it: refused here too, so that both behave alike. */
    DWORD type = GetFileType(h);
    record->disk = type == FILE_TYPE_DISK;
    bool refused = (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) ||
                   (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY));
    if (refused || (mode == OutputMode::AppEnd && record->disk && !GetFileSizeEx(h, &record->sizeAtOpen))) {
        DWORD why = Note(refused ? ERROR_ACCESS_DENIED : GetLastError());
        if (record->created)
            DeleteThrough(&h);
        else
            CloseHandle(h);
        FreeRecord(record);
        SetLastError(why);
        return false;
    }
    if (known)
        record->outputId = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    /* A hard-linked file keeps its other names only when written in place;
     * so does a file the system tells nothing about. A file this run
     * created has no bytes to keep: a drop deletes it. */
    if (mode == OutputMode::ReWrite && !record->created && known && info.nNumberOfLinks == 1 && found) {
        record->protect = true;
        record->carried = info.dwFileAttributes &
                          (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
    record->report = runReport;
    *file = record;
    return true;
}

bool FileSize(void*, FileHandle file, uint64_t* size)
{
    BeginCall();
    /* A pipe or a device (NUL, a console) has no size to know; the system
     * gives no code for that. */
    if (GetFileType(H(file)) != FILE_TYPE_DISK)
        return Answer(false);
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(H(file), &high);
    /* 0xFFFFFFFF is also a valid low half; only the error code tells. */
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return Failed();
    *size = ((uint64_t)high << 32) | low;
    return true;
}

/* A few letters and digits for a new file's name, new on every call. */
void FreshLettersInto(wchar_t* out)
{
    static uint64_t counter;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t x = (uint64_t)now.QuadPart ^ ((uint64_t)GetCurrentProcessId() << 32) ^
                 ++counter * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; i < FreshLetters; i++, x /= 36)
        out[i] = (wchar_t)digits[x % 36];
    out[FreshLetters] = 0;
}

/* A name beside the output's target that no file has yet:
 * ".name.vendrel-XXXXXX", made into a file exclusively when `create` (held
 * with delete access, as every file the run makes); else
 * only a name that was free a moment ago. False with the system's reason. */
bool NameBeside(FileHandle file, wchar_t* name, bool create, HANDLE* made)
{
    size_t length = lstrlenW(file->target), cut = length;
    while (cut > 0 && file->target[cut - 1] != L'\\' && file->target[cut - 1] != L'/')
        cut--;
    for (int attempt = 0; attempt < 100; attempt++) {
        wchar_t* p = name;
        for (size_t i = 0; i < cut; i++)
            *p++ = file->target[i];
        *p++ = L'.';
        for (size_t i = cut; i < length && i - cut < NameKept; i++)
            *p++ = file->target[i];
        for (const wchar_t* t = FreshTag; *t; t++)
            *p++ = *t;
        FreshLettersInto(p);
        if (!create) {
            if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
                return true;
            continue;
        }
        *made = CreateFileW(name, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (*made != INVALID_HANDLE_VALUE)
            return true;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

/* The run has everything it needs: a protected output gets its new file
 * now, so that a refused run has made none; an output written in place is
 * cut to 0 bytes. */
bool EmptyOutput(void*, FileHandle file)
{
    BeginCall();
    if (file->protect && !file->freshMade) {
        HANDLE made = INVALID_HANDLE_VALUE;
        if (NameBeside(file, file->fresh, true, &made)) {
            file->output = file->handle;
            file->handle = made;
            file->freshMade = true;
            if (!IdOf(made, &file->freshId))
                return Failed(); /* a drop could not tell it from another file */
            return true;
        }
        DWORD why = GetLastError();
        /* A folder that lets no file be made (read-only, a name too long
         * for it): written in place. Anything else (a full disk) fails. */
        if (why != ERROR_ACCESS_DENIED && why != ERROR_WRITE_PROTECT &&
            why != ERROR_FILENAME_EXCED_RANGE && why != ERROR_INVALID_NAME)
            return Failed();
        file->protect = false;
    }
    if (file->freshMade || !file->disk)
        return true; /* a device has nothing to cut */
    LARGE_INTEGER start = {};
    return (SetFilePointerEx(H(file), start, nullptr, FILE_BEGIN) && SetEndOfFile(H(file))) || Failed();
}

bool SeekToEnd(void*, FileHandle file)
{
    BeginCall();
    LARGE_INTEGER zero = {}; /* a 64-bit distance: files of 4 GiB and more work too */
    return SetFilePointerEx(H(file), zero, nullptr, FILE_END) != 0 || Failed();
}

/* A ranged run's reads start at offset (a 64-bit distance: past 4 GiB too). */
bool SeekInput(void*, FileHandle file, uint64_t offset)
{
    BeginCall();
    if (offset > (uint64_t)INT64_MAX) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return Failed();
    }
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)offset;
    return SetFilePointerEx(H(file), to, nullptr, FILE_BEGIN) != 0 || Failed();
}

bool Read(void*, FileHandle file, void* buffer, size_t count, size_t* got)
{
    BeginCall();
    size_t done = 0;
    while (done < count) {
        DWORD ask = (DWORD)(count - done < MaxTransfer ? count - done : MaxTransfer);
        DWORD n = 0;
        if (!ReadFile(H(file), (char*)buffer + done, ask, &n, nullptr)) {
            *got = done;
            return Failed();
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
    BeginCall();
    size_t done = 0;
    while (done < count) {
        DWORD ask = (DWORD)(count - done < MaxTransfer ? count - done : MaxTransfer);
        DWORD n = 0;
        if (!WriteFile(H(file), (const char*)buffer + done, ask, &n, nullptr)) {
            *written = done;
            return Failed();
        }
        if (n == 0) {
            *written = done;
            return Answer(false); /* nothing taken, and no code said why */
        }
        done += n;
    }
    *written = done;
    return true;
}

bool CloseIfOpen(HANDLE* h)
{
    bool ok = *h == INVALID_HANDLE_VALUE || CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
    return ok;
}

/* The new file's bytes reach the disk before it takes the output's name, so
 * that a power cut after the replacement cannot leave a hollow output. The
 * file stays open, so that a drop still deletes it through its handle. */
bool Seal(FileHandle file)
{
    if (!file->freshMade || file->flushed)
        return true;
    if (!FlushFileBuffers(file->handle))
        return Failed();
    file->flushed = true;
    return true;
}

/* Put the sealed new file in the output's place, the old file at `backup`
 * until the run's keeps stand. The new file and the hold on the output are
 * let go just before: ReplaceFileW opens both for deletion, which their
 * read-only sharing refuses. Should another program hold the output (for
 * writing, or without allowing deletion), the replacement fails and the
 * output keeps its bytes. (Without a backup name Wine's ReplaceFileW moves
 * the output to a file "rfXXXX.tmp" of its own, and leaves that file behind
 * when it fails.) */
bool Replace(FileHandle file)
{
    if (file->carried)
        SetFileAttributesW(file->fresh, file->carried); /* Wine's ReplaceFileW keeps none */
    CloseIfOpen(&file->handle);
    CloseIfOpen(&file->output);
    const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    bool ok = NameBeside(file, file->backup, false, nullptr) || Failed();
    if (ok && !ReplaceFileW(file->target, file->fresh, file->backup, flags, nullptr, nullptr)) {
        ok = Failed();
        /* Gone from its place: moved to the backup by a replacement that
         * then failed, or removed by someone else in the moment it was let
         * go. A move finishes the work. */
        if (GetFileAttributesW(file->target) == INVALID_FILE_ATTRIBUTES) {
            ok = MoveFileExW(file->fresh, file->target, moveFlags) != 0;
            if (!ok && !MoveFileExW(file->backup, file->target, moveFlags) &&
                GetFileAttributesW(file->backup) != INVALID_FILE_ATTRIBUTES)
                Leave(file, LeftKind::NewFile, GetLastError(), file->backup); /* it holds the old bytes */
        }
    }
    file->backedUp = ok && GetFileAttributesW(file->backup) != INVALID_FILE_ATTRIBUTES;
    if (!ok && !DeleteIfSame(file->fresh, file->freshId))
        Leave(file, LeftKind::NewFile, GetLastError(), file->fresh);
    file->freshMade = false;
    return ok;
}

/* Everything this run did to the output undone, as far as it can be: the
 * new file deleted, appended bytes cut off, a file the run created deleted;
 * what stays is told to the run's report. A ReWrite output written in place
 * has lost its bytes already. */
bool Undo(FileHandle file)
{
    bool undone = true;
    if (file->backedUp) {
        /* The old file itself, with its attributes and ACLs, goes back */
        if (!MoveFileExW(file->backup, file->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            undone = Failed();
            Leave(file, LeftKind::Replaced, GetLastError(), file->target);
        }
    } else if (file->freshMade) {
        bool deleted = file->handle != INVALID_HANDLE_VALUE ? DeleteThrough(&file->handle)
                                                             : DeleteIfSame(file->fresh, file->freshId);
        if (!deleted) {
            undone = Failed();
            Leave(file, LeftKind::NewFile, GetLastError(), file->fresh);
        }
    } else if (file->mode == OutputMode::AppEnd && file->disk && !file->created) {
        if (!SetFilePointerEx(file->handle, file->sizeAtOpen, nullptr, FILE_BEGIN) ||
            !SetEndOfFile(file->handle)) {
            undone = Failed();
            Leave(file, LeftKind::Appended, GetLastError(), file->target);
        }
    }
    if (file->created && file->handle != INVALID_HANDLE_VALUE && !DeleteThrough(&file->handle)) {
        undone = Failed();
        Leave(file, LeftKind::Made, GetLastError(), file->target);
    }
    CloseIfOpen(&file->handle);
    CloseIfOpen(&file->output);
    return undone;
}

bool EndKept(bool stand)
{
    bool ok = true;
    while (kept) {
        FileHandle file = kept;
        kept = file->nextKept;
        if (!stand)
            ok = Undo(file) && ok;
        else if (file->backedUp)
            DeleteIfSame(file->backup, file->outputId);
        CloseIfOpen(&file->handle);
        FreeRecord(file);
    }
    return ok;
}

/* Keep one output: true when it now holds what the run wrote (and, while
 * `waits`, can still be given back its old bytes: it is then on `kept`). */
bool Keep(FileHandle file, bool waits)
{
    if (!Seal(file) || (file->freshMade && !Replace(file)))
        return false;
    if (waits && (file->backedUp || file->mode == OutputMode::AppEnd || file->created)) {
        file->nextKept = kept;
        kept = file;
        return true;
    }
    if (file->backedUp)
        DeleteIfSame(file->backup, file->outputId);
    CloseIfOpen(&file->output);
    return CloseIfOpen(&file->handle) || Failed();
}

bool EndOutput(void*, FileHandle file, OutputEnd how)
{
    BeginCall();
    if (how == SealOutput) {
        if (!file->sealed)
            sealedOpen++;
        file->sealed = true;
        return Answer(Seal(file)); /* the handle stays for KeepOutput or DropOutput */
    }
    bool ending = file->sealed; /* one of the outputs of a run that ends */
    if (ending)
        sealedOpen--;
    bool waits = ending && sealedOpen > 0;
    bool ok;
    if (how == KeepOutput && Keep(file, waits)) {
        ok = !ending || waits || EndKept(true);
        if (kept == file)
            return ok; /* freed by EndKept */
    } else {
        ok = Undo(file) && how == DropOutput;
        if (ending)
            ok = EndKept(false) && ok;
    }
    FreeRecord(file);
    return Answer(ok);
}

bool Close(void*, FileHandle file)
{
    BeginCall();
    bool ok = CloseHandle(H(file)) != 0 || Failed();
    FreeRecord(file);
    EndRun(); /* the input is the last a run closes */
    return ok;
}

void* TakeBlock(void*, size_t size)
{
    BeginCall();
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        Failed();
    return block;
}

void GiveBlock(void*, void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

int32_t LastError(void*) { return (int32_t)lastError; }

void ReportTo(void*, RunReport* report) { runReport = report; }

void OutputRole(void*, FileHandle file, FileRole role) { file->role = role; }

const Platform win32Platform = {
    .context = nullptr,
    .OpenInput = OpenInput,
    .OpenOutput = OpenOutput,
    .FileSize = FileSize,
    .SeekToEnd = SeekToEnd,
    .Read = Read,
    .Write = Write,
    .Close = Close,
    .TakeBlock = TakeBlock,
    .GiveBlock = GiveBlock,
    .EmptyOutput = EmptyOutput,
    /* WriteFileGather needs unbuffered, page-aligned I/O: the run copies
     * into its output buffers instead */
    .WriteGather = nullptr,
    .readPiece = 0, /* one read per cycle, as large as the chunk buffer allows */
    .EndOutput = EndOutput,
    .threads = SystemThreads(),
    .LastError = LastError,
    .ReportTo = ReportTo,
    .OutputRole = OutputRole,
    .SeekInput = SeekInput,
};

} // namespace

const Platform* SystemPlatform(void) { return &win32Platform; }
