/*
 * The system calls of the POSIX file layer, in one table (as SQLite's
 * os_unix.c keeps its aSyscall[]), so that a test can hand the real layer
 * EINTR, short counts and errors on real files. Every call the layer makes
 * goes through it; each member starts as the system's own call, and whoever
 * replaces one puts it back from PosixSystemCalls.
 *
 * Beside the table: a record per run (so that two runs in one process
 * share nothing), the stop request a program's signal handler makes, and
 * the hold on standard streams that were closed at the start.
 */
#ifndef VENDREL_ENGINE_PLATFORM_POSIX_H
#define VENDREL_ENGINE_PLATFORM_POSIX_H

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "platform.h"

struct PosixCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    ssize_t (*writev)(int fd, const struct iovec* pieces, int count);
    int (*ftruncate)(int fd, off_t size);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
    int (*unlinkat)(int folder, const char* name, int flags);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeout);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int folder, const char* name, struct stat* st, int flags);
    off_t (*lseek)(int fd, off_t offset, int whence);
    /* fcntl with an int argument (F_GETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC) */
    int (*fcntl)(int fd, int command, int argument);
    /* fcntl with a lock (F_OFD_SETLK) */
    int (*fcntlLock)(int fd, int command, struct flock* range);
    int (*flock)(int fd, int operation);
    ssize_t (*readlinkat)(int folder, const char* name, char* buffer, size_t size);
    ssize_t (*getrandom)(void* buffer, size_t count, unsigned int flags);
    void* (*mmap)(void* at, size_t size, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* at, size_t size);
    int (*madvise)(void* at, size_t size, int advice);
    int (*fadvise)(int fd, off_t offset, off_t size, int advice);
    /* The extended attributes (an ACL is system.posix_acl_access) */
    ssize_t (*flistxattr)(int fd, char* names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
    /* The names of a folder (opened O_RDONLY | O_DIRECTORY), as linux_dirent64 records */
    ssize_t (*getdents)(int fd, void* buffer, size_t size);
};

/* The calls the layer makes, for a test to replace. */
extern PosixCalls posixCalls;

/* The system's own calls, to put them back. */
extern const PosixCalls PosixSystemCalls;

/* What the layer keeps for one run: the outputs not yet ended, the keeps
 * that can still be undone, what an EndOutput that answered false left, and
 * the run's report. The layer's own; it lives where the run is made. */
struct PosixRun {
    int outputsOpen;
    struct PlatformFile* kept[2];
    int keptCount;
    bool keeping; /* the first keep has begun: a stop no longer ends the run */
    RunReport* report;
};

/* A copy of the system's layer whose calls keep their bookkeeping in *run
 * (made empty here), for one run. SystemPlatform()'s own table, whose
 * context is null, keeps it per thread: runs one after another on a thread
 * are fine, two at once on one thread need a record each. */
void PosixRunPlatform(PosixRun* run, Platform* table);

/* Asks every run of the process to stop (true) or lets runs go on (false).
 * Async-signal-safe: a program's signal handler calls it. The layer's
 * opens, reads, writes and seals then fail (ECANCELED) and the run drops
 * its outputs; once a run's first keep has begun it finishes its keeps,
 * so that no stop lands between the two renames. */
void PosixAskToStop(bool stop);

/* Holds each of descriptors 0, 1 and 2 that is closed with /dev/null, so
 * that no file the program opens becomes standard input, output or error
 * (an output opened as descriptor 1 would take the records meant for /N=-,
 * and a closed standard error the program's messages), and remembers it:
 * the layer then opens that stream as the closed one it is (EBADF). For a
 * program's start, before it opens anything else. */
void PosixHoldStandardStreams(void);

/* The paths by which the layer opens the standard streams (as GNU awk
 * takes them): a duplicate of fd 0 or fd 1, never emptied or replaced. */
extern const char PosixStdinName[];
extern const char PosixStdoutName[];

/* The start of the name of the new file written for an output named
 * `name` in its folder: ".NAME.vendrel-" (a long name shortened so that
 * the whole stays within NAME_MAX), six random letters and digits follow. */
void PosixNewFilePrefix(const char* name, char* prefix, size_t size);

#endif
