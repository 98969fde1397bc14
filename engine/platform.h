/*
 * What the engine needs of the operating system, and nothing more.
 *
 * A run calls these in this order: OpenInput, FileSize (a ranged run then
 * finds its bounds with SeekInput, Read and a block of its own, and seeks
 * to its first record), TakeBlock (chunk),
 * OpenOutput (+ SeekToEnd for AppEnd) per written output, TakeBlock for the
 * output and search buffers, the first Read, EmptyOutput per ReWrite
 * output, then Read/Write (or WriteGather) cycles, and finally GiveBlock
 * for the search and output buffers, EndOutput per output (NoMaskOut
 * first: SealOutput for both, then KeepOutput for both, or DropOutput),
 * GiveBlock for the chunk and Close for the input.
 * So a run that cannot have its input, an output or a block, or reads no
 * byte, has emptied nothing; and a run that does not end Done or Stopped
 * drops its outputs, which leaves every existing file as it was (but an
 * output the layer writes in place). Calls happen per chunk or per buffer,
 * never per record, so an indirect call here costs nothing that matters.
 *
 * Each implementation (posix, win32, the tests' fakes) fills one Platform
 * record; `context` is handed back to every call untouched.
 */
#ifndef VENDREL_ENGINE_PLATFORM_H
#define VENDREL_ENGINE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "threads.h"
#include "vendrel.h"

typedef struct PlatformFile* FileHandle; /* opaque to the engine */

/* How a run ends an output (EndOutput). A ReWrite output that the layer
 * protects is written into a new file beside it; the output itself is
 * replaced only by KeepOutput. An AppEnd output's size at open is
 * remembered, so that DropOutput can cut it back. A missing output is
 * created at open, so that it can be locked, and removed on a drop.
 * Outputs the layer cannot protect (no regular file, a second hard link,
 * ...) are written in place, emptied by EmptyOutput.
 *   SealOutput: every byte written reaches the file (the new file is
 *     flushed or closed, its errors reported); the output is still as it
 *     was. The handle stays, whatever the answer, for Keep or Drop.
 *   KeepOutput: after a successful seal, the new file replaces the output
 *     (an AppEnd output keeps what was appended); everything is closed.
 *     False when the output could not be replaced: it is then dropped
 *     (as it was, unless that drop failed too: see ReportTo). Where the
 *     system lets it, a layer undoes a keep when the next output of the
 *     run fails its keep or is dropped (the POSIX layer exchanges the two
 *     names back); a keep it cannot undo makes that answer false too.
 *   DropOutput: the new file is removed, an AppEnd output cut back to its
 *     size at open, a file the run created removed; everything is closed.
 *     False when a file could not be removed or cut back. */
enum OutputEnd : uint32_t { SealOutput, KeepOutput, DropOutput };

/* One piece of a gathered write. */
struct WritePiece {
    const void* bytes;
    size_t count;
};

/* Write the pieces, in order, as one stream of bytes; *written receives how
 * many bytes reached the file. Like Write, it retries partial writes, so
 * *written below the pieces' total means it gave up. */
typedef bool (*WriteGatherFn)(void* context, FileHandle file, const WritePiece* pieces,
                              size_t count, size_t* written);

struct Platform {
    void* context;

    /* Open an existing file for reading, shared for reading only: while it
     * is open nobody may open it for writing. False when it cannot be opened
     * (an empty path cannot). */
    bool (*OpenInput)(void* context, const char* path, FileHandle* file);

    /* Open a file for writing, shared for reading only, creating it when it
     * is missing. Its bytes stay, whatever the mode: a ReWrite output is
     * emptied later (EmptyOutput), once the whole run has been had, and is
     * ended with EndOutput, never Close. Never called for None. */
    bool (*OpenOutput)(void* context, const char* path, OutputMode mode,
                       FileHandle* file);

    /* The file's size in bytes, or UnknownSize for a stream; false when it
     * cannot be known. */
    bool (*FileSize)(void* context, FileHandle file, uint64_t* size);

    /* Move the write position to the end of the file (AppEnd). */
    bool (*SeekToEnd)(void* context, FileHandle file);

    /* Read up to count bytes; *got receives how many arrived. Returns false
     * on an error. The layer keeps reading until count bytes or the end of
     * the file, so *got < count means the file ended early. */
    bool (*Read)(void* context, FileHandle file, void* buffer, size_t count,
                 size_t* got);

    /* Write count bytes; *written receives how many reached the file. The
     * layer retries partial writes, so *written < count means it gave up. */
    bool (*Write)(void* context, FileHandle file, const void* buffer,
                  size_t count, size_t* written);

    /* Close the input; false when the system reports an error. */
    bool (*Close)(void* context, FileHandle file);

    /* Take a readable and writable block of at least size bytes, or null. */
    void* (*TakeBlock)(void* context, size_t size);

    /* Give back a block taken with TakeBlock, with the size it was taken with. */
    void (*GiveBlock)(void* context, void* block, size_t size);

    /* Members added later sit here, behind the first ones, so that a layer
     * made by copying *SystemPlatform() and replacing some members keeps
     * working. The system layers keep a run's bookkeeping in their context
     * (null in SystemPlatform(): a record of the calling thread's), so a
     * layer that replaces `context` replaces every member that takes it,
     * passing the system's context on. */

    /* Make a ReWrite output start empty: cut an output written in place to
     * 0 bytes, writing then at its start; true and nothing else for a
     * device, which has nothing to cut, and for an output written into a
     * new file, which starts empty (the layer may create it here, once the
     * run has passed every refusal). */
    bool (*EmptyOutput)(void* context, FileHandle file);

    /* Optional (null where the system has none). With it, a run writes long
     * stretches of records straight from the chunk buffer and copies only
     * short ones into its output buffers; without it, every record is
     * copied into the output buffers. It writes without calling Write: a
     * layer that replaces Write replaces or clears this one too. */
    WriteGatherFn WriteGather;

    /* Optional: the most bytes one cycle reads (0: all of the chunk buffer's
     * free space behind the carry). A piece that fits the processor's cache
     * is still there when the run cuts it and writes it out. A carried
     * record longer than the piece reads as much again as it holds. */
    size_t readPiece;

    /* End an output opened with OpenOutput; the handle is gone afterwards
     * whatever the answer (it replaces Close for outputs). A run that ends
     * Done or Stopped seals every output, and keeps them all only when every
     * seal succeeded; any other end drops them. See OutputEnd. */
    bool (*EndOutput)(void* context, FileHandle file, OutputEnd how);

    /* Optional (null: none): helper threads (threads.h). With them, and more
     * than one processor, a run reads ahead and writes each output behind
     * on threads of its own while the caller's thread cuts; without, it does
     * all on the caller's thread. The workers call this table's Read, Write
     * and WriteGather; a layer that replaces those for one thread's sake
     * must be safe to call from another. */
    const struct Threads* threads;

    /* Optional: the system's code (errno, GetLastError) of the last call of
     * this table that failed on the calling thread; 0 when it gave none.
     * The engine asks right after a failing call, on the same thread, and
     * puts it into the run's report. */
    int32_t (*LastError)(void* context);

    /* Optional: called once, first in a run, on the caller's thread, with
     * the run's report (never null). The layer writes into it what it leaves
     * behind (RunReport.left, after an EndOutput that answered false) and
     * the killed runs' files it finds (RunReport.found); the engine writes
     * the rest. */
    void (*ReportTo)(void* context, RunReport* report);

    /* Optional: right after an OpenOutput that succeeded, which output the
     * handle is, so that what the layer writes into the report names it. */
    void (*OutputRole)(void* context, FileHandle file, FileRole role);

    /* Optional (null: inputs cannot be positioned, and a ranged run is
     * refused as BadFile): move the input's read position to offset bytes
     * from its start; the next Read reads from there. A ranged run seeks
     * and reads a few pieces to find its bounds, then seeks to its first
     * record before its cycles. False on an error (a stream cannot be
     * positioned). */
    bool (*SeekInput)(void* context, FileHandle file, uint64_t offset);
};

/* For a layer's ReportTo record: the next entry of report->left, with its
 * file's role, kind and system code set and an empty name; null when the
 * report has no room left (the layer still answers false). */
inline LeftBehind* NoteLeft(RunReport* report, FileRole role, LeftKind kind, int32_t code)
{
    if (!report || report->leftCount >= sizeof report->left / sizeof report->left[0])
        return nullptr;
    LeftBehind* left = &report->left[report->leftCount++];
    left->role = role;
    left->kind = kind;
    left->systemCode = code;
    left->name[0] = 0;
    return left;
}

/* What FileSize answers for a stream (a pipe, a terminal) whose size cannot
 * be known: the run then reads until a read comes up short, and that is the
 * input's end, not a fault. */
const uint64_t UnknownSize = (uint64_t)-1;

/* The operating system's own layer (posix or win32, chosen by the build). */
const Platform* SystemPlatform(void);

#endif
