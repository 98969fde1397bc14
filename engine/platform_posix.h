/*
 * The system calls of the POSIX file layer, in one table (as SQLite's
 * os_unix.c keeps its aSyscall[]), so that a test can hand the real layer
 * EINTR, short counts and errors on real files, and so that Vendrel_c can
 * make the layer's reads and writes fail once a signal has asked it to
 * stop. Each member starts as the system's own call; whoever replaces one
 * puts it back from PosixSystemCalls.
 */
#ifndef VENDREL_ENGINE_PLATFORM_POSIX_H
#define VENDREL_ENGINE_PLATFORM_POSIX_H

#include <sys/types.h>
#include <poll.h>
#include <sys/uio.h>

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
};

/* The calls the layer makes, for a test or the program to replace. */
extern PosixCalls posixCalls;

/* The system's own calls, to put them back. */
extern const PosixCalls PosixSystemCalls;

/* The paths by which the layer opens the standard streams (as GNU awk
 * takes them): a duplicate of fd 0 or fd 1, never emptied or replaced. */
extern const char PosixStdinName[];
extern const char PosixStdoutName[];

/* Holds each of descriptors 0, 1 and 2 that is closed with /dev/null, so
 * that no file the program opens becomes standard input, output or error
 * (an output opened as descriptor 1 would take the records meant for /N=-,
 * and a closed standard error the program's messages), and remembers it:
 * the layer then opens that stream as the closed one it is (EBADF). For a
 * program's start, before it opens anything else. */
void PosixHoldStandardStreams(void);

/* The start of the name of the new file written for an output named
 * `name` in its folder: ".NAME.vendrel-" (a long name shortened so that
 * the whole stays within NAME_MAX), six random letters and digits follow. */
void PosixNewFilePrefix(const char* name, char* prefix, size_t size);

#endif
