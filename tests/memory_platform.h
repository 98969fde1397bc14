// A platform layer in memory for the engine's tests: files are byte vectors
// (or generated on the fly, for inputs far larger than memory), every call
// is counted, open handles and taken blocks are tracked, and any one call
// can be made to fail or to come up short. Outputs end as the system layers
// end them: a ReWrite output is written into a new file (".NAME.vendrel-N"
// in `files`) that replaces it on a keep, an AppEnd output is cut back to
// its size at open on a drop, and an output the run created is removed.
#ifndef VENDREL_TESTS_MEMORY_PLATFORM_H
#define VENDREL_TESTS_MEMORY_PLATFORM_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

struct MemoryFile {
    std::vector<uint8_t> bytes;
    // Generated content instead of bytes: size and a source of any range.
    uint64_t generatedSize = 0;
    std::function<void(uint64_t offset, uint8_t* out, size_t count)> generate;
    // Outputs too large to keep: only their length and a running checksum
    // of the bytes in the order written (outputs are written sequentially).
    bool countOnly = false;
    uint64_t writtenLength = 0;
    uint64_t sumA = 0, sumB = 0;
    int readers = 0, writers = 0;
    bool everOpenedForWriting = false;
    // A stream: its size is UnknownSize, and it ends where a read comes up
    // short.
    bool stream = false;
    // An output the layer cannot protect (as a device or a file with a
    // second hard link): written in place, emptied by EmptyOutput, never
    // given back its old bytes.
    bool inPlace = false;

    uint64_t Size() const { return generate ? generatedSize : (countOnly ? writtenLength : bytes.size()); }
};

// The checksum that countOnly outputs keep (Fletcher's: a byte in the
// wrong place changes sumB).
void ChecksumUpdate(uint64_t* sumA, uint64_t* sumB, const uint8_t* bytes, size_t count);

class MemoryPlatform {
public:
    MemoryPlatform();
    // gathered: with the optional gathered write (as on Linux), which writes
    // each piece through this platform's Write, so that its counts and
    // faults see every byte; otherwise without (as on Windows).
    const Platform* Get(bool gathered = false) const { return gathered ? &gatheredTable_ : &table_; }
    // Reads of at most this many bytes per cycle, as the Linux layer asks
    // (0, the default: all the free space, as on Windows).
    void SetReadPiece(size_t bytes) { table_.readPiece = gatheredTable_.readPiece = bytes; }
    // Helper threads for the run's pipeline (null, the default: the
    // inline road). Every call takes one lock, so the reader and the
    // writers may call at once; the numbering of calls then follows the
    // order in which they took it.
    void SetThreads(const Threads* threads) { table_.threads = gatheredTable_.threads = threads; }
    // Without SeekInput (false), as a layer whose inputs cannot be
    // positioned: a ranged run is then refused.
    void SetSeekable(bool seekable)
    {
        table_.SeekInput = gatheredTable_.SeekInput = seekable ? SeekInput : nullptr;
    }
    // The calls so far whose names start with prefix, taken under the lock
    // (a run's helpers may be calling meanwhile).
    size_t CallsSoFar(const char* prefix);

    std::map<std::string, MemoryFile> files;
    // Whether any run opened this path for writing, though the file may be
    // gone again (a created output that was dropped).
    bool EverOpenedForWriting(const std::string& path) const { return openedForWriting_.count(path) != 0; }

    // Fault injection: the call with this 1-based number fails (or, when
    // shortInsteadOfFail is set and it is a read or write, delivers half).
    long failAt = -1;
    bool shortInsteadOfFail = false;
    // The system's code that the failed call leaves for LastError on the
    // thread that made it (a short call leaves none). Failures that no
    // fault made leave ENOENT (no such file) or EBUSY (sharing refused).
    int32_t faultCode = 0;
    // Besides: every DropOutput fails, leaving its new file, its appended
    // bytes or its created file behind (as when a removal is refused).
    bool dropsFail = false;

    // What happened.
    long calls = 0;
    // One entry per numbered call (GiveBlock cannot fail and is not one):
    // callLog[k - 1] is call k, e.g. "OpenInput", "Write mask 42",
    // "EndOutput seal nomask", "EndOutput keep mask", "EndOutput drop mask".
    std::vector<std::string> callLog;
    int openHandles = 0;
    int blocksHeld = 0;
    size_t bytesHeld = 0, peakBytesHeld = 0;
    std::vector<size_t> readSizes; // count asked of each read
    uint64_t bytesRead = 0;        // what the reads delivered, in all
    bool keepLog = true;
    // The report the last run gave the layer (ReportTo), and how many calls
    // it had made before; how many times it was given one.
    RunReport* reportGiven = nullptr;
    long callsBeforeReport = -1;
    int reportsGiven = 0;

private:
    struct Open;
    // An output kept while others of the run are still open, with what it
    // held before: a failed keep or a drop of another one puts it back.
    struct Kept {
        std::string name;
        MemoryFile old;
        bool existed;
    };
    Platform table_, gatheredTable_;
    std::recursive_mutex lock_;
    long freshFiles_ = 0; // new files made so far, for their names
    int outputsOpen_ = 0; // outputs of the run not yet ended
    std::vector<Kept> kept_;
    std::set<std::string> openedForWriting_;

    bool Fails(const char* what);
    // The code of this thread's last failed call of any memory platform.
    static thread_local int32_t lastError_;
    static bool Refuse(int32_t code);
    static int32_t LastError(void* c);
    static void ReportTo(void* c, RunReport* report);
    static bool OpenInput(void* c, const char* path, FileHandle* file);
    static bool OpenOutput(void* c, const char* path, OutputMode mode, FileHandle* file);
    static bool EmptyOutput(void* c, FileHandle file);
    static bool FileSize(void* c, FileHandle file, uint64_t* size);
    static bool SeekToEnd(void* c, FileHandle file);
    static bool SeekInput(void* c, FileHandle file, uint64_t offset);
    static bool Read(void* c, FileHandle file, void* buffer, size_t count, size_t* got);
    static bool Write(void* c, FileHandle file, const void* buffer, size_t count, size_t* written);
    static bool Close(void* c, FileHandle file);
    static bool EndOutput(void* c, FileHandle file, OutputEnd how);
    void Forget(Open* o);
    void UndoKeeps();
    static bool Gather(void* c, FileHandle file, const WritePiece* pieces, size_t count,
                       size_t* written);
    static void* TakeBlock(void* c, size_t size);
    static void GiveBlock(void* c, void* block, size_t size);
};

std::string AsString(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> AsBytes(const std::string& text);

#endif
