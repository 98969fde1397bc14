/*
 * The platform layer on POSIX systems.
 *
 * POSIX has no share modes, so advisory locks stand in for them: the input
 * is locked shared, each output exclusively, both with flock (which also
 * conflicts between two opens in this one process) and, where the system
 * has them, open-file-description locks (which other programs' fcntl locks
 * see). A lock that cannot be had means the file cannot be opened: so an
 * output that names the input or the other output, by any path or link, is
 * refused before anything is created or changed.
 *
 * A run changes its outputs only when it ends Done or Stopped. A ReWrite
 * output is written into a new file beside the file it names (a symlink's
 * target), ".NAME.vendrel-XXXXXX", created once the run has passed every
 * refusal and renamed over the output on a keep; the output itself stays
 * open and locked for the whole run. An AppEnd output is cut back to its
 * size at open on a drop, and a missing output is created at open (to hold
 * its lock) and removed on a drop. Written in place instead, and so not
 * protected: anything but a regular file (a device, a FIFO, /dev/stdout),
 * a file with a second hard link (a new file would part the links), one
 * whose owner or group this process cannot give a new file, and one in a
 * folder where it cannot create a file.
 *
 * Every system call goes through posixCalls (platform_posix.h).
 */
#include "platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

namespace {

int SystemOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int SystemOpenAt(int folder, const char* name, int flags, mode_t mode) { return openat(folder, name, flags, mode); }
/* renameat2 itself: glibc's wrapper is newer than some systems. A kernel
 * without it still renames. */
int SystemRenameAt2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    int done = (int)syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags);
    if (done != 0 && errno == ENOSYS && flags == 0)
        return renameat(fromFolder, from, toFolder, to);
    return done;
}

PosixCalls MakeSystemCalls()
{
    PosixCalls c;
    c.open = SystemOpen;
    c.openat = SystemOpenAt;
    c.close = close;
    c.read = read;
    c.write = write;
    c.writev = writev;
    c.ftruncate = ftruncate;
    c.fchown = fchown;
    c.fchmod = fchmod;
    c.renameat2 = SystemRenameAt2;
    c.unlinkat = unlinkat;
    c.poll = poll;
    return c;
}

} // namespace

const PosixCalls PosixSystemCalls = MakeSystemCalls();
PosixCalls posixCalls = PosixSystemCalls;

void PosixNewFilePrefix(const char* name, char* prefix, size_t size)
{
    snprintf(prefix, size, ".%.*s.vendrel-", NAME_MAX - 16, name);
}

/* The standard streams that were closed at the start (held by /dev/null). */
bool closedAtStart[3];

void PosixHoldStandardStreams(void)
{
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        /* The lowest free descriptor is this one: the lower ones are open
         * or held already. */
        int held = posixCalls.open("/dev/null", O_RDWR | O_NOCTTY, 0);
        if (held >= 0 && held != fd)
            posixCalls.close(held);
        closedAtStart[fd] = true;
    }
}

/* A duplicate of a standard stream, or EBADF for one closed at the start. */
int DuplicateStandard(int fd)
{
    if (closedAtStart[fd]) {
        errno = EBADF;
        return -1;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

/* Either stream, when it is a file, is locked like any input or output. */
const char PosixStdinName[] = "/dev/stdin";
const char PosixStdoutName[] = "/dev/stdout";

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

struct PlatformFile {
    enum Kind : uint32_t {
        Input,
        InPlace,  /* written where it is; a ReWrite one is emptied by EmptyOutput */
        Fresh,    /* ReWrite into a new file beside it, renamed over it on a keep */
        Appended, /* AppEnd: cut back to sizeAtOpen on a drop */
        Created,  /* missing before the run: removed on a drop */
    } kind;
    int fd;        /* the file the run reads or writes (a Fresh one's new file; -1 until made) */
    int held;      /* an output as it was, open and locked for the whole run */
    bool stream;   /* an input whose size cannot be known */
    bool exchanged; /* Fresh, kept: the old bytes are under the new file's name */
    bool standard;  /* a duplicate of standard output: its locks go with the run */
    off_t sizeAtOpen;
    struct stat old;         /* the output as it was opened */
    struct stat made;        /* Fresh: the new file, once made */
    int folder;              /* Fresh and Created: the folder of the file the output names */
    char name[NAME_MAX + 1]; /* ... and its name there */
    char fresh[NAME_MAX + 1]; /* Fresh: the new file's name in that folder */
};

namespace {

/* Linux moves at most this many bytes per read or write call. */
const size_t MaxTransfer = 0x7ffff000;


bool Lock(int fd, bool exclusive)
{
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return false;
#ifdef F_OFD_SETLK
    struct flock range = {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET; /* start 0, length 0: the whole file */
    if (fcntl(fd, F_OFD_SETLK, &range) != 0 && errno != EINVAL)
        return false;
#endif
    return true;
}

void Unlock(int fd)
{
    flock(fd, LOCK_UN);
#ifdef F_OFD_SETLK
    struct flock range = {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &range);
#endif
}

/* Closes without losing the errno that explains a failure. */
void CloseQuietly(int fd)
{
    if (fd >= 0) {
        int saved = errno;
        posixCalls.close(fd);
        errno = saved;
    }
}

bool SameFile(const struct stat* a, const struct stat* b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* Removes `name` from the folder only while it still names the file `id`:
 * another program may have put its own file at that name during the run,
 * and that one is not the run's to remove. A name that is gone or names
 * another file holds nothing of the run's: true, nothing removed. What
 * remains is the instant between the look and the unlink, which no POSIX
 * call closes (there is no unlink-if-this-inode). */
bool RemoveOwn(int folder, const char* name, const struct stat* id)
{
    struct stat named;
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!SameFile(&named, id))
        return true;
    return posixCalls.unlinkat(folder, name, 0) == 0;
}

PlatformFile* NewFile(PlatformFile::Kind kind, int fd)
{
    PlatformFile* f = (PlatformFile*)calloc(1, sizeof(PlatformFile));
    if (!f)
        return nullptr;
    f->kind = kind;
    f->fd = fd;
    f->held = -1;
    f->folder = -1;
    return f;
}

void FreeFile(PlatformFile* f)
{
    CloseQuietly(f->folder);
    free(f);
}

/* Clears O_NONBLOCK, which only kept the open from waiting on a FIFO. */
bool Blocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool OpenInput(void*, const char* path, FileHandle* file)
{
    if (!path[0])
        return false;
    int fd;
    bool standard = strcmp(path, PosixStdinName) == 0;
    if (standard) {
        fd = DuplicateStandard(0);
    } else {
        /* A FIFO is opened blocking, so that a writer that comes later is
         * waited for, as cat does (a stop signal ends the wait: EINTR, the
         * handlers do not restart calls); one opened without blocking would
         * let a waiting writer write, leave, and be missed. Anything else
         * without blocking, so that no device can hang the open. */
        struct stat named;
        bool fifo = stat(path, &named) == 0 && S_ISFIFO(named.st_mode);
        fd = posixCalls.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK), 0);
    }
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && (standard || Blocking(fd));
    /* Standard input redirected from a file is locked as well: an output
     * naming that file is then refused, not read back as it grows. */
    if (ok && S_ISREG(st.st_mode))
        ok = Lock(fd, false);
    PlatformFile* f = ok ? NewFile(PlatformFile::Input, fd) : nullptr;
    if (!f) {
        if (ok)
            errno = ENOMEM;
        CloseQuietly(fd);
        return false;
    }
    /* Read from where it stands: standard input may be part read already. */
    f->stream = standard || !S_ISREG(st.st_mode);
#ifdef POSIX_FADV_SEQUENTIAL
    if (!f->stream)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    *file = f;
    return true;
}

/* Opens an output for writing, creating it when it is missing; *created
 * tells which. Without blocking, so that a FIFO nobody reads is refused
 * (ENXIO) instead of waiting for ever. */
int OpenForWriting(const char* path, bool* created)
{
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 8; attempt++) {
        int fd = posixCalls.open(path, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *created = fd >= 0;
            return fd;
        }
        fd = posixCalls.open(path, flags, 0);
        if (fd >= 0 || errno != ENOENT) {
            *created = false;
            return fd;
        }
        /* A symlink to nothing: created through the link. */
        struct stat st;
        if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
            fd = posixCalls.open(path, flags | O_CREAT, 0666);
            *created = fd >= 0;
            return fd;
        }
        /* Removed between the two opens: again. */
    }
    errno = EAGAIN;
    return -1;
}

/* The folder and name of the file that `path` names, following every link,
 * as long as that is still the file open as `fd`. */
bool FindFolder(PlatformFile* f, const char* path, const struct stat* st)
{
    char* real = realpath(path, nullptr);
    if (!real)
        return false;
    char* slash = strrchr(real, '/');
    bool ok = slash && strlen(slash + 1) < sizeof f->name;
    if (ok) {
        strcpy(f->name, slash + 1);
        *slash = 0;
        f->folder = open(real[0] ? real : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat named;
        ok = f->folder >= 0 && fstatat(f->folder, f->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
             named.st_dev == st->st_dev && named.st_ino == st->st_ino;
    }
    free(real);
    if (!ok) {
        CloseQuietly(f->folder);
        f->folder = -1;
    }
    return ok;
}

bool OpenOutput(void*, const char* path, OutputMode mode, FileHandle* file)
{
    if (!path[0])
        return false;
    bool created = false;
    bool standard = strcmp(path, PosixStdoutName) == 0;
    int fd = standard ? DuplicateStandard(1) : OpenForWriting(path, &created);
    if (fd < 0)
        return false;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    bool ok = known && !S_ISDIR(st.st_mode) && (standard || Blocking(fd));
    bool regular = ok && S_ISREG(st.st_mode);
    /* Devices have nothing to lock or protect. Standard output redirected
     * to a file is locked like any output, so that one that is the input
     * or the other output is refused; it is still written in place. */
    if (ok && regular)
        ok = Lock(fd, true);
    PlatformFile* f = ok ? NewFile(PlatformFile::InPlace, -1) : nullptr;
    if (!f) {
        if (ok)
            errno = ENOMEM;
        CloseQuietly(fd);
        if (created && known)
            RemoveOwn(AT_FDCWD, path, &st); /* it was missing: refused, it stays missing */
        return false;
    }
    f->held = fd;
    f->old = st;
    f->standard = standard;
    if (regular && !standard) {
        if (created)
            f->kind = FindFolder(f, path, &st) ? PlatformFile::Created : PlatformFile::InPlace;
        else if (mode == AppEnd)
            f->kind = PlatformFile::Appended;
        else if (st.st_nlink == 1 && FindFolder(f, path, &st))
            f->kind = PlatformFile::Fresh; /* the new file is made by EmptyOutput */
    }
    if (f->kind != PlatformFile::Fresh)
        f->fd = fd;
    f->sizeAtOpen = st.st_size;
    *file = f;
    return true;
}

/* A name for the new file that no user file is likely to have. */
void FreshName(PlatformFile* f, unsigned attempt)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != (ssize_t)sizeof random) {
        uint64_t x = (uint64_t)time(nullptr) * 2654435761u ^ (uint64_t)getpid() << 20 ^ attempt * 40503u;
        for (unsigned char& r : random) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            r = (unsigned char)(x >> 56);
        }
    }
    char suffix[7];
    for (int i = 0; i < 6; i++)
        suffix[i] = digits[random[i] % (sizeof digits - 1)];
    suffix[6] = 0;
    PosixNewFilePrefix(f->name, f->fresh, sizeof f->fresh);
    strncat(f->fresh, suffix, sizeof f->fresh - strlen(f->fresh) - 1);
}

/* The new file of a Fresh output, with the old file's permission bits and,
 * where the process may set them, its owner and group. False with errno
 * EACCES or EPERM where this folder or owner does not allow one. */
bool MakeFresh(PlatformFile* f)
{
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; attempt++) {
        FreshName(f, attempt);
        fd = posixCalls.openat(f->folder, f->fresh, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        f->fresh[0] = 0; /* none was made: nothing to remove */
        return false;
    }
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    bool ok = known;
    f->made = st;
    /* The owner first: changing it clears the set-user-ID bits. */
    if (ok && (st.st_uid != f->old.st_uid || st.st_gid != f->old.st_gid))
        ok = posixCalls.fchown(fd, f->old.st_uid, f->old.st_gid) == 0;
    if (ok)
        ok = posixCalls.fchmod(fd, f->old.st_mode & 07777) == 0;
    if (ok)
        ok = Lock(fd, true);
    if (!ok) {
        CloseQuietly(fd);
        int saved = errno;
        if (known)
            RemoveOwn(f->folder, f->fresh, &st);
        else
            posixCalls.unlinkat(f->folder, f->fresh, 0); /* made this instant, by O_EXCL */
        errno = saved;
        f->fresh[0] = 0;
        return false;
    }
    f->fd = fd;
    return true;
}

bool EmptyOutput(void*, FileHandle file)
{
    PlatformFile* f = file;
    if (f->kind == PlatformFile::Fresh && !f->fresh[0]) {
        if (MakeFresh(f))
            return true;
        if (errno != EACCES && errno != EPERM)
            return false;
        /* This folder or owner allows no new file: written in place. */
        f->kind = PlatformFile::InPlace;
        f->fd = f->held;
    }
    if (!S_ISREG(f->old.st_mode) || f->standard)
        return true; /* a device or a standard stream: nothing to cut */
    return posixCalls.ftruncate(f->fd, 0) == 0 && lseek(f->fd, 0, SEEK_SET) == 0;
}

bool FileSize(void*, FileHandle file, uint64_t* size)
{
    if (file->stream) {
        *size = UnknownSize;
        return true;
    }
    struct stat st;
    if (fstat(file->fd, &st) != 0)
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

bool SeekToEnd(void*, FileHandle file)
{
    if (file->standard)
        return true; /* written where it stands */
    return lseek(file->fd, 0, SEEK_END) != (off_t)-1 || errno == ESPIPE;
}

/* Waits until fd can be read (POLLIN) or written (POLLOUT): a standard
 * stream may be non-blocking, a flag shared with the parent that is not
 * this program's to clear. False on a failure other than a signal, whose
 * EINTR sends the caller back to its transfer (which then sees a stop). */
bool Await(int fd, short events)
{
    struct pollfd p = {fd, events, 0};
    return posixCalls.poll(&p, 1, -1) >= 0 || errno == EINTR;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool Read(void*, FileHandle file, void* buffer, size_t count, size_t* got)
{
    size_t done = 0;
    while (done < count) {
        size_t ask = count - done < MaxTransfer ? count - done : MaxTransfer;
        ssize_t n = posixCalls.read(file->fd, (char*)buffer + done, ask);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && WouldBlock(errno) && Await(file->fd, POLLIN))
            continue;
        if (n < 0) {
            *got = done;
            return false;
        }
        if (n == 0)
            break; /* the file ended early */
        done += (size_t)n;
    }
    *got = done;
    return true;
}

bool Write(void*, FileHandle file, const void* buffer, size_t count, size_t* written)
{
    size_t done = 0;
    while (done < count) {
        size_t ask = count - done < MaxTransfer ? count - done : MaxTransfer;
        ssize_t n = posixCalls.write(file->fd, (const char*)buffer + done, ask);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && WouldBlock(errno) && Await(file->fd, POLLOUT))
            continue;
        if (n <= 0) {
            *written = done;
            return false;
        }
        done += (size_t)n;
    }
    *written = done;
    return true;
}

/* Pieces per writev call: IOV_MAX on Linux. */
const size_t MaxPieces = 1024;

bool WriteGather(void*, FileHandle file, const WritePiece* pieces, size_t count, size_t* written)
{
    size_t done = 0;
    size_t skip = 0; /* bytes of pieces[0] already written */
    while (count) {
        struct iovec v[MaxPieces];
        size_t n = 0, ask = 0;
        for (; n < count && n < MaxPieces && ask < MaxTransfer; n++) {
            size_t off = n == 0 ? skip : 0;
            v[n].iov_base = (void*)((const char*)pieces[n].bytes + off);
            v[n].iov_len = pieces[n].count - off;
            if (v[n].iov_len > MaxTransfer - ask)
                v[n].iov_len = MaxTransfer - ask;
            ask += v[n].iov_len;
        }
        ssize_t got = posixCalls.writev(file->fd, v, (int)n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && WouldBlock(errno) && Await(file->fd, POLLOUT))
            continue;
        if (got < 0 || (got == 0 && ask != 0)) {
            *written = done;
            return false;
        }
        done += (size_t)got;
        /* Step over what was written, piece by piece. */
        size_t left = (size_t)got;
        while (count && left >= pieces[0].count - skip) {
            left -= pieces[0].count - skip;
            skip = 0;
            pieces++;
            count--;
        }
        skip += left;
    }
    *written = done;
    return true;
}

bool Close(void*, FileHandle file)
{
    bool closed = posixCalls.close(file->fd) == 0;
    FreeFile(file);
    return closed;
}

/* Outputs not yet ended, and the outputs kept while others were still
 * open, whose keeps can be undone until the run's last output has ended: a
 * new file renamed by exchanging the two names (the old bytes wait under
 * the new file's name), an AppEnd output (still open, to be cut back), a
 * created one (to be removed). A keep that fails after them, or a drop,
 * undoes them. Vendrel_c and the dialog make one run at a time; only tests
 * make runs at once in one process, and none of those fails a keep. */
int outputsOpen;
PlatformFile* kept[2];
int keptCount;

/* The output's handles go. Its bytes are sealed or dropped already, so
 * what a close could report no longer matters. */
void Release(PlatformFile* f)
{
    /* Standard output's description outlives the run (the parent's, or a
     * later run's in this process): its locks must not. */
    if (f->standard)
        Unlock(f->held);
    if (f->fd >= 0 && f->fd != f->held)
        CloseQuietly(f->fd);
    CloseQuietly(f->held);
    FreeFile(f);
}

/* The run's last output has ended: its keeps stand, and the old bytes of
 * the exchanged ones go. */
void ConfirmKeeps()
{
    for (int i = 0; i < keptCount; i++) {
        PlatformFile* f = kept[i];
        if (f->exchanged)
            RemoveOwn(f->folder, f->fresh, &f->old); /* the old bytes, now under the new file's name */
        Release(f);
    }
    keptCount = 0;
}

bool Drop(PlatformFile* f)
{
    switch (f->kind) {
    case PlatformFile::Input:
    case PlatformFile::InPlace:
        return true;
    case PlatformFile::Fresh:
        return !f->fresh[0] || RemoveOwn(f->folder, f->fresh, &f->made);
    case PlatformFile::Appended:
        return posixCalls.ftruncate(f->held, f->sizeAtOpen) == 0;
    case PlatformFile::Created:
        return RemoveOwn(f->folder, f->name, &f->old);
    }
    return false;
}

/* What the last EndOutput that answered false left (Leftovers). */
EndLeftovers leftovers;

void NoteKeptLeft(bool replaced, int error)
{
    leftovers.kept = true;
    leftovers.keptReplaced = replaced;
    leftovers.keptError = error;
}

/* A keep failed or an output was dropped: the outputs already kept are
 * put back as they were. False when one could not be, noted in
 * leftovers. A new file renamed without an exchange cannot be: that keep
 * stands, and is reported so. */
bool UndoKeeps()
{
    bool ok = true;
    for (int i = keptCount - 1; i >= 0; i--) {
        PlatformFile* f = kept[i];
        if (f->kind == PlatformFile::Fresh) {
            if (!f->exchanged) {
                ok = false;
                NoteKeptLeft(true, 0);
            } else if (posixCalls.renameat2(f->folder, f->fresh, f->folder, f->name, RENAME_EXCHANGE) != 0) {
                ok = false; /* the new bytes stay, the old ones under f->fresh */
                NoteKeptLeft(true, errno);
            } else if (!RemoveOwn(f->folder, f->fresh, &f->made)) {
                ok = false; /* put back, the new bytes under f->fresh */
                NoteKeptLeft(false, errno);
            }
        } else if (!Drop(f)) {
            ok = false;
            NoteKeptLeft(false, errno);
        }
        Release(f);
    }
    keptCount = 0;
    return ok;
}

/* A new file is closed here, so that its last errors come now. No flush to
 * the disk: like sed -i and sort -o, the run leaves write-back to the
 * system (ext4 and btrfs put a file renamed over another on the disk
 * before they commit the rename); a flush doubled the time of a 1 GiB
 * write on the cached disk here (bench/designs.md, 2026-12-25). */
bool Seal(PlatformFile* f)
{
    if (f->fd < 0 || f->kind != PlatformFile::Fresh)
        return true; /* a new file never made or sealed already, or written in place */
    int fd = f->fd;
    f->fd = -1;
    return posixCalls.close(fd) == 0;
}

/* The new file over the output; false leaves the output as it was. With
 * other outputs still open, the two names are exchanged, so that the keep
 * can be undone; where the file system cannot exchange them, and for the
 * last output, a plain rename. */
bool Replace(PlatformFile* f)
{
    if (!f->fresh[0] && !MakeFresh(f))
        return false; /* a run that never emptied it: an empty new file all the same */
    if (outputsOpen > 1) {
        if (posixCalls.renameat2(f->folder, f->fresh, f->folder, f->name, RENAME_EXCHANGE) == 0) {
            f->exchanged = true;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return false;
    }
    return posixCalls.renameat2(f->folder, f->fresh, f->folder, f->name, 0) == 0;
}

bool EndOutput(void*, FileHandle file, OutputEnd how)
{
    PlatformFile* f = file;
    if (how == SealOutput)
        return Seal(f);
    leftovers = EndLeftovers{};
    bool ok;
    if (how == KeepOutput && (f->kind != PlatformFile::Fresh || Replace(f))) {
        ok = true;
        if (outputsOpen > 1 && keptCount < 2) {
            kept[keptCount++] = f; /* ended for the run, released with its last output */
            f = nullptr;
        }
    } else {
        /* A drop, or a keep that failed: the run's outputs as they were. */
        int saved = errno;
        bool undone = UndoKeeps();
        bool dropped = Drop(f);
        if (!dropped) {
            leftovers.own = true;
            leftovers.ownError = errno;
        }
        ok = dropped && undone && how == DropOutput;
        if (how == KeepOutput)
            errno = saved;
    }
    int saved = errno;
    if (f)
        Release(f);
    if (--outputsOpen == 0)
        ConfirmKeeps();
    errno = saved;
    return ok;
}

void Leftovers(void*, EndLeftovers* left) { *left = leftovers; }

void* TakeBlock(void*, size_t size)
{
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    /* A hint only: 2 MiB pages take a 64 MiB chunk's first read with 32
     * faults instead of 16,384 (bench/designs.md, "Measurements moved out
     * of the code"). */
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void GiveBlock(void*, void* block, size_t size) { munmap(block, size); }

/* Bytes per read. A piece that stays in the processor's cache from the read
 * through the cut to the write costs little more than the kernel's own
 * copy, and only the pieces' pages of the blocks are ever touched
 * (bench/designs.md, "Read piece in the engine"). */
const size_t ReadPiece = 1 << 20;

bool OpenOutputCounted(void* context, const char* path, OutputMode mode, FileHandle* file)
{
    if (!OpenOutput(context, path, mode, file))
        return false;
    outputsOpen++;
    return true;
}

Platform MakePlatform()
{
    Platform p = {};
    p.context = nullptr;
    p.OpenInput = OpenInput;
    p.OpenOutput = OpenOutputCounted;
    p.FileSize = FileSize;
    p.SeekToEnd = SeekToEnd;
    p.Read = Read;
    p.Write = Write;
    p.Close = Close;
    p.TakeBlock = TakeBlock;
    p.GiveBlock = GiveBlock;
    p.EmptyOutput = EmptyOutput;
    p.WriteGather = WriteGather;
    p.readPiece = ReadPiece;
    p.EndOutput = EndOutput;
    p.Leftovers = Leftovers;
    p.threads = SystemThreads();
    return p;
}

} // namespace

const Platform* SystemPlatform(void)
{
    static const Platform posixPlatform = MakePlatform();
    return &posixPlatform;
}
