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
 * whose owner, group, set-ID bits, ACL or extended attributes this process
 * cannot give a new file, and one in a folder where it cannot create a
 * file. The new file holds its lock until the keep: one that nobody holds
 * was left by a run that was killed, and a later run reports it and leaves
 * it alone (it may hold the old bytes, their only copy).
 *
 * Every system call goes through posixCalls (platform_posix.h); the
 * bookkeeping of a run lives in its PosixRun (the table's context).
 */
#include "platform_posix.h"
#include "tuning.h"

#include <atomic>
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
#include <sys/xattr.h>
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
int SystemFstat(int fd, struct stat* st) { return fstat(fd, st); }
int SystemFstatAt(int folder, const char* name, struct stat* st, int flags) { return fstatat(folder, name, st, flags); }
int SystemFcntl(int fd, int command, int argument) { return fcntl(fd, command, argument); }
int SystemFcntlLock(int fd, int command, struct flock* range) { return fcntl(fd, command, range); }
ssize_t SystemGetRandom(void* buffer, size_t count, unsigned int flags) { return getrandom(buffer, count, flags); }
int SystemFadvise(int fd, off_t offset, off_t size, int advice)
{
    int error = posix_fadvise(fd, offset, size, advice);
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}
ssize_t SystemGetdents(int fd, void* buffer, size_t size) { return syscall(SYS_getdents64, fd, buffer, size); }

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
    c.fstat = SystemFstat;
    c.fstatat = SystemFstatAt;
    c.lseek = lseek;
    c.fcntl = SystemFcntl;
    c.fcntlLock = SystemFcntlLock;
    c.flock = flock;
    c.readlinkat = readlinkat;
    c.getrandom = SystemGetRandom;
    c.mmap = mmap;
    c.munmap = munmap;
    c.madvise = madvise;
    c.fadvise = SystemFadvise;
    c.flistxattr = flistxattr;
    c.fgetxattr = fgetxattr;
    c.fsetxattr = fsetxattr;
    c.fremovexattr = fremovexattr;
    c.getdents = SystemGetdents;
    return c;
}

} // namespace

const PosixCalls PosixSystemCalls = MakeSystemCalls();
PosixCalls posixCalls = PosixSystemCalls;

void PosixNewFilePrefix(const char* name, char* prefix, size_t size)
{
    snprintf(prefix, size, ".%.*s.vendrel-", NAME_MAX - 16, name);
}

namespace {

/* A stop asked by the program (PosixAskToStop); lock-free, for a handler. */
std::atomic<bool> stopAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

/* True, with errno ECANCELED, once a stop has been asked. */
bool Stopping()
{
    if (!stopAsked.load(std::memory_order_relaxed))
        return false;
    errno = ECANCELED;
    return true;
}

/* The standard streams that were closed at the start (held by /dev/null). */
bool closedAtStart[3];

/* A duplicate of a standard stream, or EBADF for one closed at the start. */
int DuplicateStandard(int fd)
{
    if (closedAtStart[fd]) {
        errno = EBADF;
        return -1;
    }
    return posixCalls.fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

} // namespace

void PosixAskToStop(bool stop) { stopAsked.store(stop); }

void PosixHoldStandardStreams(void)
{
    for (int fd = 0; fd < 3; fd++) {
        if (posixCalls.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF)
            continue;
        /* The lowest free descriptor is this one: the lower ones are open
         * or held already. */
        int held = posixCalls.open("/dev/null", O_RDWR | O_NOCTTY, 0);
        if (held >= 0 && held != fd)
            posixCalls.close(held);
        closedAtStart[fd] = true;
    }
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
    int freshLock; /* Fresh: the new file's lock, held until the keep, past the seal */
    bool stream;   /* an input whose size cannot be known */
    bool exchanged; /* Fresh, kept: the old bytes are under the new file's name */
    bool standard;  /* a duplicate of standard output: its locks go with the run */
    bool followed;  /* the output's path led through a symbolic link to its file */
    FileRole role;  /* which output, as the engine told (OutputRole) */
    off_t sizeAtOpen;
    struct stat old;         /* the output as it was opened */
    struct stat made;        /* Fresh: the new file, once made */
    int folder;              /* outputs that are files: the folder of the file the output names */
    char name[NAME_MAX + 1]; /* ... and its name there */
    char fresh[NAME_MAX + 1]; /* Fresh: the new file's name in that folder */
};

namespace {

/* Linux moves at most this many bytes per read or write call. */
const size_t MaxTransfer = 0x7ffff000;

/* The system's code of this thread's last failing call of the table. */
thread_local int32_t lastError;

/* The record of a run whose table has none of its own (SystemPlatform()). */
thread_local PosixRun threadRun;

PosixRun* RunOf(void* context) { return context ? (PosixRun*)context : &threadRun; }

bool Lock(int fd, bool exclusive)
{
    if (posixCalls.flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return false;
#ifdef F_OFD_SETLK
    struct flock range = {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET; /* start 0, length 0: the whole file */
    if (posixCalls.fcntlLock(fd, F_OFD_SETLK, &range) != 0 && errno != EINVAL)
        return false;
#endif
    return true;
}

void Unlock(int fd)
{
    posixCalls.flock(fd, LOCK_UN);
#ifdef F_OFD_SETLK
    struct flock range = {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    posixCalls.fcntlLock(fd, F_OFD_SETLK, &range);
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
    if (posixCalls.fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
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
    f->freshLock = -1;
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
    int flags = posixCalls.fcntl(fd, F_GETFL, 0);
    return flags >= 0 && posixCalls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

/* A folder opens for reading: it is refused as the system refuses to read it. */
bool IsFolder(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return false;
    errno = EISDIR;
    return true;
}

bool OpenInput(void*, const char* path, FileHandle* file)
{
    if (!path[0]) {
        errno = ENOENT;
        return false;
    }
    if (Stopping())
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
        bool fifo = posixCalls.fstatat(AT_FDCWD, path, &named, 0) == 0 && S_ISFIFO(named.st_mode);
        fd = posixCalls.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK), 0);
    }
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = posixCalls.fstat(fd, &st) == 0 && !IsFolder(st) && (standard || Blocking(fd));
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
        posixCalls.fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
        if (posixCalls.fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            fd = posixCalls.open(path, flags | O_CREAT, 0666);
            *created = fd >= 0;
            return fd;
        }
        /* Removed between the two opens: again. */
    }
    errno = EAGAIN;
    return -1;
}

/* The folder part of path[0, length) (length 0: the folder `at` itself),
 * opened from `at` as a descriptor: at once, or folder by folder where the
 * whole is longer than the system takes in one path. */
int OpenFolder(int at, const char* path, size_t length)
{
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    char piece[PATH_MAX];
    if (length == 0)
        return posixCalls.openat(at, ".", flags, 0);
    if (length < sizeof piece) {
        memcpy(piece, path, length);
        piece[length] = 0;
        return posixCalls.openat(at, piece, flags, 0);
    }
    int folder = path[0] == '/' ? posixCalls.open("/", flags, 0) : posixCalls.openat(at, ".", flags, 0);
    for (size_t i = 0; folder >= 0 && i < length;) {
        size_t end = i;
        while (end < length && path[end] != '/')
            end++;
        if (end > i) {
            if (end - i > NAME_MAX) {
                CloseQuietly(folder);
                errno = ENAMETOOLONG;
                return -1;
            }
            memcpy(piece, path + i, end - i);
            piece[end - i] = 0;
            int next = posixCalls.openat(folder, piece, flags, 0);
            CloseQuietly(folder);
            folder = next;
        }
        i = end + 1;
    }
    return folder;
}

/* The folder and name of the file that `path` names, following every
 * symbolic link (each target read relative to the link's folder), as long
 * as that is still the file open with status *st. No realpath: a folder
 * whose whole path is longer than PATH_MAX is found all the same. */
bool FindFolder(PlatformFile* f, const char* path, const struct stat* st)
{
    char links[2][PATH_MAX];
    const char* p = path;
    int at = AT_FDCWD;
    f->followed = false;
    for (int hop = 0; hop < 40; hop++) {
        const char* slash = strrchr(p, '/');
        const char* name = slash ? slash + 1 : p;
        size_t folderLength = !slash ? 0 : slash == p ? 1 : (size_t)(slash - p);
        bool ok = name[0] && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strlen(name) < sizeof f->name;
        int folder = ok ? OpenFolder(at, p, folderLength) : -1;
        if (at != AT_FDCWD)
            CloseQuietly(at);
        if (folder < 0)
            return false;
        strcpy(f->name, name);
        struct stat named;
        if (posixCalls.fstatat(folder, f->name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            CloseQuietly(folder);
            return false;
        }
        if (!S_ISLNK(named.st_mode)) {
            if (!SameFile(&named, st)) {
                CloseQuietly(folder);
                return false;
            }
            f->folder = folder;
            return true;
        }
        char* target = links[hop % 2];
        ssize_t n = posixCalls.readlinkat(folder, f->name, target, PATH_MAX);
        if (n <= 0 || n >= PATH_MAX) {
            CloseQuietly(folder);
            return false;
        }
        target[n] = 0;
        f->followed = true;
        p = target;
        at = folder;
    }
    if (at != AT_FDCWD)
        CloseQuietly(at);
    return false;
}

/* The name of `name` in the output's folder as the system has it (the
 * folder's real path, from /proc), or of the output's own file when the
 * folder is not known; just the name where the path cannot be had. */
void RealName(const PlatformFile* f, const char* name, char* out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", f->folder >= 0 ? f->folder : f->held);
    ssize_t n = posixCalls.readlinkat(AT_FDCWD, link, out, size - 1);
    if (n <= 0 || (size_t)n >= size - 1) {
        snprintf(out, size, "%s", name);
        return;
    }
    out[n] = 0;
    if (f->folder >= 0)
        snprintf(out + n, size - (size_t)n, "%s%s", n == 1 ? "" : "/", name);
}

/* Whether `name` is one of the layer's new files for an output called
 * `output`: the prefix and six letters or digits. */
bool IsNewFileFor(const char* name, const char* output)
{
    char prefix[NAME_MAX + 1];
    PosixNewFilePrefix(output, prefix, sizeof prefix);
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0 || strlen(name + n) != 6)
        return false;
    for (const char* c = name + n; *c; c++)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

/* A file left by a run that was killed: a new file of this output that no
 * live run holds (a live run holds the lock on its new file until the
 * keep; SIGKILL or a power cut took that lock with the process). */
bool LeftByAKilledRun(int folder, const char* name)
{
    int fd = posixCalls.openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0)
        return false;
    struct stat st;
    bool dead = posixCalls.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                posixCalls.flock(fd, LOCK_SH | LOCK_NB) == 0;
    CloseQuietly(fd); /* the lock, if had, goes with it */
    return dead;
}

/* Puts the killed runs' files beside this output into the run's report,
 * by the name the user reaches them: the output path's folder part and
 * the file's name, or the real folder where the path led through a link.
 * They hold the old or the new bytes of the output, maybe their only copy:
 * the run keeps them. */
void NoteKilledRuns(PosixRun* run, const PlatformFile* f, const char* path)
{
    RunReport* report = run->report;
    if (!report)
        return;
    int listing = posixCalls.openat(f->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listing < 0)
        return;
    alignas(8) char records[16384];
    for (;;) {
        ssize_t got = posixCalls.getdents(listing, records, sizeof records);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            /* linux_dirent64: inode (8), offset (8), record length (2), type (1), name */
            unsigned short length;
            memcpy(&length, records + at + 16, sizeof length);
            const char* name = records + at + 19;
            at += length;
            if (!IsNewFileFor(name, f->name) || !LeftByAKilledRun(f->folder, name))
                continue;
            if (report->foundCount == sizeof report->found / sizeof report->found[0]) {
                report->foundMore = true;
                continue;
            }
            RunReport::Found* found = &report->found[report->foundCount++];
            found->role = FileRole::None; /* the engine knows which output this call opened */
            const char* slash = strrchr(path, '/');
            if (f->followed)
                RealName(f, name, found->name, sizeof found->name);
            else
                snprintf(found->name, sizeof found->name, "%.*s%s", slash ? (int)(slash + 1 - path) : 0, path, name);
        }
    }
    CloseQuietly(listing);
}

bool OpenOutput(void* context, const char* path, OutputMode mode, FileHandle* file)
{
    if (!path[0]) {
        errno = ENOENT;
        return false;
    }
    if (Stopping())
        return false;
    bool created = false;
    bool standard = strcmp(path, PosixStdoutName) == 0;
    int fd = standard ? DuplicateStandard(1) : OpenForWriting(path, &created);
    if (fd < 0)
        return false;
    struct stat st;
    bool known = posixCalls.fstat(fd, &st) == 0;
    bool ok = known && !IsFolder(st) && (standard || Blocking(fd));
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
        bool found = FindFolder(f, path, &st);
        if (created)
            f->kind = found ? PlatformFile::Created : PlatformFile::InPlace;
        else if (mode == OutputMode::AppEnd)
            f->kind = PlatformFile::Appended;
        else if (st.st_nlink == 1 && found)
            f->kind = PlatformFile::Fresh; /* the new file is made by EmptyOutput */
        if (found)
            NoteKilledRuns(RunOf(context), f, path);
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
    if (posixCalls.getrandom(random, sizeof random, GRND_NONBLOCK) != (ssize_t)sizeof random) {
        /* No entropy yet: addresses (randomised per process) and the
         * attempt; O_EXCL makes a clash only another attempt. */
        uint64_t x = (uint64_t)(uintptr_t)f ^ (uint64_t)(uintptr_t)random << 17 ^ attempt * 40503u;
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

/* The largest list of attribute names, and the largest value (Linux's
 * XATTR_LIST_MAX and XATTR_SIZE_MAX). */
const size_t AttributeRoom = 65536;

const char AclAccess[] = "system.posix_acl_access";
const char Capability[] = "security.capability";

/* Sets the new file's attribute `name` to the old file's value, unless it
 * has that value already (a security label the system gave it). False
 * when it cannot be set. */
bool CarryAttribute(int from, int to, const char* name, char* value, char* present)
{
    ssize_t n = posixCalls.fgetxattr(from, name, value, AttributeRoom);
    if (n < 0)
        return errno == ENODATA; /* gone since it was listed */
    ssize_t there = posixCalls.fgetxattr(to, name, present, AttributeRoom);
    if (there == n && memcmp(value, present, (size_t)n) == 0)
        return true;
    return posixCalls.fsetxattr(to, name, value, (size_t)n, 0) == 0;
}

/* The old file's extended attributes on the new file: its ACL, user.*,
 * security.* (and trusted.* for root), as cp --preserve=all carries them;
 * an ACL the new file took from its folder's default and the old file had
 * not is removed, so that it grants nothing more. False (the call's errno)
 * when one cannot be carried over: the output is then written in place. */
bool CarryAttributes(int from, int to)
{
    char* names = (char*)malloc(3 * AttributeRoom);
    if (!names) {
        errno = ENOMEM;
        return false;
    }
    char* value = names + AttributeRoom;
    char* present = value + AttributeRoom;
    bool ok = true;
    ssize_t n = posixCalls.flistxattr(from, names, AttributeRoom);
    if (n < 0)
        ok = errno == ENOTSUP; /* a file system without them has none to carry */
    bool hadAcl = false;
    for (ssize_t at = 0; ok && at < n; at += (ssize_t)strlen(names + at) + 1) {
        hadAcl = hadAcl || strcmp(names + at, AclAccess) == 0;
        ok = CarryAttribute(from, to, names + at, value, present);
    }
    if (ok && !hadAcl && posixCalls.fgetxattr(to, AclAccess, nullptr, 0) >= 0)
        ok = posixCalls.fremovexattr(to, AclAccess) == 0;
    int saved = errno;
    free(names);
    errno = saved;
    return ok;
}

/* The old file's permission bits on the new file, each checked: fchmod
 * drops set-group-ID silently for a group the process is not in. False
 * with errno EPERM when one did not hold. */
bool CarryMode(int fd, mode_t mode)
{
    struct stat st;
    if (posixCalls.fchmod(fd, mode & 07777) != 0 || posixCalls.fstat(fd, &st) != 0)
        return false;
    if ((st.st_mode & 07777) != (mode & 07777)) {
        errno = EPERM;
        return false;
    }
    return true;
}

/* The new file of a Fresh output, with the old file's owner and group,
 * extended attributes (its ACL among them) and permission bits, each one
 * checked, and a lock on it that a second descriptor keeps past the seal.
 * False with errno EACCES, EPERM or ENOTSUP where this folder, owner, mode
 * or attribute allows no new file that grants what the old file did. */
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
    bool known = posixCalls.fstat(fd, &st) == 0;
    f->made = st;
    /* Locked at once: a new file nobody holds is a killed run's. */
    bool ok = known && Lock(fd, true);
    /* The owner first: changing it clears the set-ID bits and the file
     * capabilities. The attributes before the mode: setting an ACL sets the
     * group bits and may clear set-group-ID. */
    if (ok && (st.st_uid != f->old.st_uid || st.st_gid != f->old.st_gid))
        ok = posixCalls.fchown(fd, f->old.st_uid, f->old.st_gid) == 0;
    if (ok)
        ok = CarryAttributes(f->held, fd);
    if (ok)
        ok = CarryMode(fd, f->old.st_mode);
    int lock = ok ? posixCalls.fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    if (!ok || lock < 0) {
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
    f->freshLock = lock;
    return true;
}

bool EmptyOutput(void*, FileHandle file)
{
    PlatformFile* f = file;
    if (f->kind == PlatformFile::Fresh && !f->fresh[0]) {
        if (MakeFresh(f))
            return true;
        if (errno != EACCES && errno != EPERM && errno != ENOTSUP)
            return false;
        /* This folder, owner, mode or attribute allows no new file that
         * grants what the old one did: written in place. */
        f->kind = PlatformFile::InPlace;
        f->fd = f->held;
    }
    if (!S_ISREG(f->old.st_mode) || f->standard)
        return true; /* a device or a standard stream: nothing to cut */
    /* ext4 takes a cut to 0 bytes as a file being replaced and writes the
     * whole file back at its close: an output still empty (one this run
     * created) is left as it is (bench/designs.md, "One road"). */
    struct stat st;
    if (posixCalls.fstat(f->fd, &st) == 0 && st.st_size == 0)
        return true;
    return posixCalls.ftruncate(f->fd, 0) == 0 && posixCalls.lseek(f->fd, 0, SEEK_SET) == 0;
}

bool FileSize(void*, FileHandle file, uint64_t* size)
{
    if (file->stream) {
        *size = UnknownSize;
        return true;
    }
    struct stat st;
    if (posixCalls.fstat(file->fd, &st) != 0)
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

bool SeekToEnd(void*, FileHandle file)
{
    if (file->standard)
        return true; /* written where it stands */
    return posixCalls.lseek(file->fd, 0, SEEK_END) != (off_t)-1 || errno == ESPIPE;
}

/* A ranged run's reads start at offset: only a regular file's can (a
 * stream's size is unknown, so a run never ranges one). */
bool SeekInput(void*, FileHandle file, uint64_t offset)
{
    if (Stopping())
        return false;
    if (file->stream || offset > (uint64_t)INT64_MAX) {
        errno = file->stream ? ESPIPE : EINVAL;
        return false;
    }
    return posixCalls.lseek(file->fd, (off_t)offset, SEEK_SET) == (off_t)offset;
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
        if (Stopping()) {
            *got = done;
            return false;
        }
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
        if (Stopping()) {
            *written = done;
            return false;
        }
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


bool WriteGather(void*, FileHandle file, const WritePiece* pieces, size_t count, size_t* written)
{
    size_t done = 0;
    size_t skip = 0; /* bytes of pieces[0] already written */
    while (count) {
        if (Stopping()) {
            *written = done;
            return false;
        }
        struct iovec v[GatherPieces];
        size_t n = 0, ask = 0;
        for (; n < count && n < GatherPieces && ask < MaxTransfer; n++) {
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

/* The output's handles go. Its bytes are sealed or dropped already, so
 * what a close could report no longer matters. */
void CloseOutput(PlatformFile* f)
{
    /* Standard output's description outlives the run (the parent's, or a
     * later run's in this process): its locks must not. */
    if (f->standard)
        Unlock(f->held);
    if (f->fd >= 0 && f->fd != f->held)
        CloseQuietly(f->fd);
    CloseQuietly(f->freshLock);
    CloseQuietly(f->held);
    FreeFile(f);
}

/* The run's last output has ended: its keeps stand, and the old bytes of
 * the exchanged ones go. */
void ConfirmKeeps(PosixRun* run)
{
    for (int i = 0; i < run->keptCount; i++) {
        PlatformFile* f = run->kept[i];
        if (f->exchanged)
            RemoveOwn(f->folder, f->fresh, &f->old); /* the old bytes, now under the new file's name */
        CloseOutput(f);
    }
    run->keptCount = 0;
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

/* What an output's end left, by its real name, into the run's report:
 * its new file (NewFile) or the output itself; an undone keep's entry
 * comes before the entry of the output being ended. */
void ReportLeft(PosixRun* run, const PlatformFile* f, LeftKind kind, int error)
{
    if (LeftBehind* left = NoteLeft(run->report, f->role, kind, error))
        RealName(f, kind == LeftKind::NewFile ? f->fresh : f->name, left->name, sizeof left->name);
}

/* What a failed drop of f leaves. */
LeftKind DropLeaves(const PlatformFile* f)
{
    return f->kind == PlatformFile::Fresh      ? LeftKind::NewFile
           : f->kind == PlatformFile::Appended ? LeftKind::Appended
                                               : LeftKind::Made;
}

/* A keep failed or an output was dropped: the outputs already kept are
 * put back as they were. False when one could not be, noted in the
 * report. A new file renamed without an exchange cannot
 * be: that keep stands, and is reported so. */
bool UndoKeeps(PosixRun* run)
{
    bool ok = true;
    for (int i = run->keptCount - 1; i >= 0; i--) {
        PlatformFile* f = run->kept[i];
        if (f->kind == PlatformFile::Fresh) {
            if (!f->exchanged) {
                ok = false;
                ReportLeft(run, f, LeftKind::Replaced, 0);
            } else if (posixCalls.renameat2(f->folder, f->fresh, f->folder, f->name, RENAME_EXCHANGE) != 0) {
                ok = false; /* the new bytes stay, the old ones under f->fresh */
                ReportLeft(run, f, LeftKind::Replaced, errno);
            } else if (!RemoveOwn(f->folder, f->fresh, &f->made)) {
                ok = false; /* put back, the new bytes under f->fresh */
                ReportLeft(run, f, LeftKind::NewFile, errno);
            }
        } else if (!Drop(f)) {
            ok = false;
            ReportLeft(run, f, DropLeaves(f), errno);
        }
        CloseOutput(f);
    }
    run->keptCount = 0;
    return ok;
}

/* Sets again on the new file what its writes cleared: the set-user-ID and
 * set-group-ID bits (cleared when a process without CAP_FSETID writes) and
 * the file capabilities. */
bool RestoreCleared(PlatformFile* f)
{
    if ((f->old.st_mode & (S_ISUID | S_ISGID)) && !CarryMode(f->fd, f->old.st_mode))
        return false;
    char value[256];
    ssize_t n = posixCalls.fgetxattr(f->held, Capability, value, sizeof value);
    if (n < 0)
        return errno == ENODATA || errno == ENOTSUP;
    return posixCalls.fsetxattr(f->fd, Capability, value, (size_t)n, 0) == 0;
}

/* A new file is closed here, so that its last errors come now; a second
 * descriptor keeps its lock until the keep, so that a later run can tell a
 * live run's new file from a killed one's. No flush to the disk: like
 * sed -i and sort -o, the run leaves write-back to the system (ext4 and
 * btrfs put a file renamed over another on the disk before they commit the
 * rename); a flush doubled the time of a 1 GiB write on the cached disk
 * here (bench/designs.md, "No flush before a keep"). */
bool Seal(PlatformFile* f)
{
    if (f->fd < 0 || f->kind != PlatformFile::Fresh)
        return true; /* a new file never made or sealed already, or written in place */
    if (Stopping() || !RestoreCleared(f))
        return false;
    int fd = f->fd;
    f->fd = -1;
    return posixCalls.close(fd) == 0;
}

/* The new file over the output; false leaves the output as it was. With
 * other outputs still open, the two names are exchanged, so that the keep
 * can be undone; where the file system cannot exchange them, and for the
 * last output, a plain rename. */
bool Replace(PosixRun* run, PlatformFile* f)
{
    if (!f->fresh[0] && !MakeFresh(f))
        return false; /* a run that never emptied it: an empty new file all the same */
    if (run->outputsOpen > 1) {
        if (posixCalls.renameat2(f->folder, f->fresh, f->folder, f->name, RENAME_EXCHANGE) == 0) {
            f->exchanged = true;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return false;
    }
    return posixCalls.renameat2(f->folder, f->fresh, f->folder, f->name, 0) == 0;
}

bool EndOutput(void* context, FileHandle file, OutputEnd how)
{
    PosixRun* run = RunOf(context);
    PlatformFile* f = file;
    if (how == SealOutput)
        return Seal(f);
    /* A stop before the first keep fails the run; from the first keep on,
     * the keeps go to their end, so that none lands between two renames
     * (the program ends by its signal after them). */
    bool keep = how == KeepOutput && (run->keeping || !Stopping());
    if (keep)
        run->keeping = true;
    bool ok;
    if (keep && (f->kind != PlatformFile::Fresh || Replace(run, f))) {
        ok = true;
        if (run->outputsOpen > 1 && run->keptCount < 2) {
            run->kept[run->keptCount++] = f; /* ended for the run, released with its last output */
            f = nullptr;
        }
    } else {
        /* A drop, or a keep that failed: the run's outputs as they were. */
        int saved = errno;
        bool undone = UndoKeeps(run);
        bool dropped = Drop(f);
        if (!dropped) {
            ReportLeft(run, f, DropLeaves(f), errno);
        }
        ok = dropped && undone && how == DropOutput;
        if (how == KeepOutput)
            errno = saved;
    }
    int saved = errno;
    if (f)
        CloseOutput(f);
    if (--run->outputsOpen == 0) {
        ConfirmKeeps(run);
        run->keeping = false;
        run->report = nullptr; /* the run's own: the next run hands its own */
    }
    errno = saved;
    return ok;
}


void* TakeBlock(void*, size_t size)
{
    void* block = posixCalls.mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    /* A hint only: 2 MiB pages take a 64 MiB chunk's first read with 32
     * faults instead of 16,384 (bench/designs.md, "Measurements moved out
     * of the code"). */
    posixCalls.madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void GiveBlock(void*, void* block, size_t size) { posixCalls.munmap(block, size); }


void ReportTo(void* context, RunReport* report) { RunOf(context)->report = report; }

void OutputRole(void*, FileHandle file, FileRole role) { file->role = role; }

int32_t LastError(void*) { return lastError; }

/* A failing member notes errno for LastError, on the failing call's thread. */
bool Noted(bool ok)
{
    if (!ok)
        lastError = errno;
    return ok;
}

Platform MakePlatform()
{
    Platform p = {};
    p.context = nullptr;
    p.OpenInput = [](void* c, const char* path, FileHandle* f) { return Noted(OpenInput(c, path, f)); };
    p.OpenOutput = [](void* c, const char* path, OutputMode mode, FileHandle* f) {
        if (!Noted(OpenOutput(c, path, mode, f)))
            return false;
        RunOf(c)->outputsOpen++;
        return true;
    };
    p.FileSize = [](void* c, FileHandle f, uint64_t* size) { return Noted(FileSize(c, f, size)); };
    p.SeekToEnd = [](void* c, FileHandle f) { return Noted(SeekToEnd(c, f)); };
    p.Read = [](void* c, FileHandle f, void* b, size_t n, size_t* got) { return Noted(Read(c, f, b, n, got)); };
    p.Write = [](void* c, FileHandle f, const void* b, size_t n, size_t* w) { return Noted(Write(c, f, b, n, w)); };
    p.Close = [](void* c, FileHandle f) { return Noted(Close(c, f)); };
    p.TakeBlock = [](void* c, size_t size) {
        void* block = TakeBlock(c, size);
        Noted(block != nullptr);
        return block;
    };
    p.GiveBlock = GiveBlock;
    p.EmptyOutput = [](void* c, FileHandle f) { return Noted(EmptyOutput(c, f)); };
    p.WriteGather = [](void* c, FileHandle f, const WritePiece* pieces, size_t n, size_t* w) {
        return Noted(WriteGather(c, f, pieces, n, w));
    };
    p.readPiece = ReadPiece;
    p.EndOutput = [](void* c, FileHandle f, OutputEnd how) { return Noted(EndOutput(c, f, how)); };
    p.threads = SystemThreads();
    p.LastError = LastError;
    p.ReportTo = ReportTo;
    p.OutputRole = OutputRole;
    p.SeekInput = [](void* c, FileHandle f, uint64_t offset) { return Noted(SeekInput(c, f, offset)); };
    return p;
}

} // namespace

const Platform* SystemPlatform(void)
{
    static const Platform posixPlatform = MakePlatform();
    return &posixPlatform;
}

void PosixRunPlatform(PosixRun* run, Platform* table)
{
    *run = PosixRun{};
    *table = *SystemPlatform();
    table->context = run;
}

/* The run with the system's layer and chunks of at most 64 MiB, its
 * bookkeeping in a record of its own: a run made inside another (a test's)
 * shares nothing with it. */
RunResult RunRoutingJob(const RoutingJob* job, RunReport* report)
{
    PosixRun run;
    Platform table;
    PosixRunPlatform(&run, &table);
    return RunRoutingJobWith(job, &table, MaxChunkSize, report);
}
