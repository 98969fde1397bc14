/*
 * The platform layer on POSIX systems.
 *
 * POSIX has no share modes, so advisory locks stand in for them: the input
 * is locked shared, each output exclusively, both with flock (which also
 * conflicts between two opens in this one process) and, where the system
 * has them, open-file-description locks (which other programs' fcntl locks
 * see). A lock that cannot be had means the file cannot be opened, and an
 * output is emptied only once its lock is held: so an output that names the
 * input, by any path or link, is refused and the input keeps every byte.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform.h"

namespace {

/* Linux moves at most this many bytes per read or write call. */
const size_t MaxTransfer = 0x7ffff000;

int Fd(FileHandle file) { return (int)(intptr_t)file - 1; }
FileHandle Handle(int fd) { return (FileHandle)(intptr_t)(fd + 1); }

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

bool OpenInput(void*, const char* path, FileHandle* file)
{
    if (!path[0])
        return false;
    /* O_NONBLOCK keeps a FIFO without a writer from hanging the open; it
     * changes nothing for regular files. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !Lock(fd, false))) {
        close(fd);
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    *file = Handle(fd);
    return true;
}

bool OpenOutput(void*, const char* path, OutputMode, FileHandle* file)
{
    if (!path[0])
        return false;
    /* No O_TRUNC: EmptyOutput does that once the run has all it needs. */
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    /* Devices such as /dev/null have nothing to lock or empty. */
    if (ok && S_ISREG(st.st_mode))
        ok = Lock(fd, true);
    if (!ok) {
        close(fd);
        return false;
    }
    *file = Handle(fd);
    return true;
}

bool EmptyOutput(void*, FileHandle file)
{
    struct stat st;
    if (fstat(Fd(file), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return true;
    return ftruncate(Fd(file), 0) == 0 && lseek(Fd(file), 0, SEEK_SET) == 0;
}

bool FileSize(void*, FileHandle file, uint64_t* size)
{
    struct stat st;
    /* A pipe or a terminal has no size to know. */
    if (fstat(Fd(file), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

bool SeekToEnd(void*, FileHandle file)
{
    return lseek(Fd(file), 0, SEEK_END) != (off_t)-1 || errno == ESPIPE;
}

bool Read(void*, FileHandle file, void* buffer, size_t count, size_t* got)
{
    size_t done = 0;
    while (done < count) {
        size_t ask = count - done < MaxTransfer ? count - done : MaxTransfer;
        ssize_t n = read(Fd(file), (char*)buffer + done, ask);
        if (n < 0 && errno == EINTR)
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
        ssize_t n = write(Fd(file), (const char*)buffer + done, ask);
        if (n < 0 && errno == EINTR)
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
        ssize_t got = writev(Fd(file), v, (int)n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 && ask != 0) {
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

bool Close(void*, FileHandle file) { return close(Fd(file)) == 0; }

bool EndOutput(void*, FileHandle file, OutputEnd how)
{
    return how == SealOutput || close(Fd(file)) == 0;
}

void* TakeBlock(void*, size_t size)
{
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    /* A hint only: 2 MiB pages take a 64 MiB chunk's first read with 32
     * faults instead of 16,384. Medians of 5 on the 1 GiB benchmark corpus:
     * /A+ 992 and 1016 ms without, 976 and 999 with; /S=the 1535 and 1474
     * without, 1461 and 1335 with. */
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void GiveBlock(void*, void* block, size_t size) { munmap(block, size); }

/* Bytes per read. A piece that stays in the processor's cache from the read
 * through the cut to the write costs little more than the kernel's own
 * copy: on the 1 GiB benchmark corpus on tmpfs (medians of 5 interleaved
 * rounds, cat 0.58 s) /A+ took 0.86 s with one 64 MiB read per cycle and
 * 0.61 to 0.66 s with pieces of 128 KiB to 4 MiB, all within the noise of
 * each other; a bare read and write loop, 0.50 s with 1 MiB pieces against
 * 0.69 s with 64 MiB. Only the pieces' pages of the blocks are ever
 * touched, so a run's resident memory falls from about 70 MiB to 7. */
const size_t ReadPiece = 1 << 20;

const Platform posixPlatform = {
    nullptr, OpenInput, OpenOutput, FileSize,    SeekToEnd,   Read,      Write,
    Close,   TakeBlock, GiveBlock,  EmptyOutput, WriteGather, ReadPiece, EndOutput,
};

} // namespace

const Platform* SystemPlatform(void) { return &posixPlatform; }
