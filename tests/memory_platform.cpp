// The in-memory platform layer: see memory_platform.h.
#include "memory_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

struct MemoryPlatform::Open {
    std::string name;
    MemoryFile* file; // where reads and writes go: the input, the output or its new file
    bool writing;
    uint64_t position;
    // Outputs only.
    OutputMode mode;
    MemoryFile* target;  // the output itself
    bool created;        // missing before: removed on a drop
    uint64_t sizeAtOpen; // AppEnd: cut back to this on a drop
    std::string fresh;   // the new file's name, once EmptyOutput has made it
    bool sealed;
};

namespace {

// The bytes of one file (or what a countOnly file keeps of them) moved
// into another, which keeps its own opens.
void MoveContent(MemoryFile& to, MemoryFile& from)
{
    to.bytes = std::move(from.bytes);
    to.countOnly = from.countOnly;
    to.writtenLength = from.writtenLength;
    to.sumA = from.sumA;
    to.sumB = from.sumB;
}

void CutBack(MemoryFile& f, uint64_t size)
{
    if (f.countOnly)
        f.writtenLength = size; // its checksum cannot be cut back; no test looks at it then
    else
        f.bytes.resize((size_t)size);
}

} // namespace

void ChecksumUpdate(uint64_t* sumA, uint64_t* sumB, const uint8_t* bytes, size_t count)
{
    uint64_t a = *sumA, b = *sumB;
    for (size_t i = 0; i < count; i++) {
        a += bytes[i];
        b += a;
    }
    *sumA = a;
    *sumB = b;
}

MemoryPlatform::MemoryPlatform()
{
    table_ = {};
    table_.context = this;
    table_.OpenInput = OpenInput;
    table_.OpenOutput = OpenOutput;
    table_.FileSize = FileSize;
    table_.SeekToEnd = SeekToEnd;
    table_.Read = Read;
    table_.Write = Write;
    table_.Close = Close;
    table_.TakeBlock = TakeBlock;
    table_.GiveBlock = GiveBlock;
    table_.EmptyOutput = EmptyOutput;
    table_.WriteGather = nullptr;
    table_.readPiece = 0;
    table_.EndOutput = EndOutput;
    table_.threads = nullptr;
    table_.LastError = LastError;
    table_.ReportTo = ReportTo;
    table_.SeekInput = SeekInput;
    gatheredTable_ = table_;
    gatheredTable_.WriteGather = Gather;
}

size_t MemoryPlatform::CallsSoFar(const char* prefix)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    size_t n = 0, length = strlen(prefix);
    for (const std::string& call : callLog)
        n += call.compare(0, length, prefix) == 0;
    return n;
}

thread_local int32_t MemoryPlatform::lastError_ = 0;

bool MemoryPlatform::Fails(const char* what)
{
    calls++;
    if (keepLog)
        callLog.push_back(what);
    bool fails = calls == failAt;
    if (fails && !shortInsteadOfFail)
        lastError_ = faultCode;
    return fails;
}

bool MemoryPlatform::Refuse(int32_t code)
{
    lastError_ = code;
    return false;
}

int32_t MemoryPlatform::LastError(void*) { return lastError_; }

void MemoryPlatform::ReportTo(void* c, RunReport* report)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    self->reportGiven = report;
    self->callsBeforeReport = self->calls;
    self->reportsGiven++;
}

bool MemoryPlatform::OpenInput(void* c, const char* path, FileHandle* file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails("OpenInput"))
        return false;
    auto it = self->files.find(path);
    // Shared for reading only: no open for writing may exist.
    if (!path[0] || it == self->files.end())
        return Refuse(ENOENT);
    if (it->second.writers)
        return Refuse(EBUSY);
    it->second.readers++;
    self->openHandles++;
    *file = (FileHandle) new Open{path, &it->second, false, 0, OutputMode::None, nullptr, false, 0, "", false};
    return true;
}

bool MemoryPlatform::OpenOutput(void* c, const char* path, OutputMode mode, FileHandle* file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails((std::string("OpenOutput ") + path).c_str()))
        return false;
    if (!path[0])
        return Refuse(ENOENT);
    bool created = self->files.find(path) == self->files.end();
    MemoryFile& f = self->files[path];
    if (f.readers || f.writers)
        return Refuse(EBUSY); // the input, or an output already open: sharing forbids it
    // Both modes keep the bytes until EmptyOutput; a missing file is made
    // here, as the system layers make it to hold its lock.
    f.writers++;
    f.everOpenedForWriting = true;
    self->openedForWriting_.insert(path);
    self->openHandles++;
    self->outputsOpen_++;
    *file = (FileHandle) new Open{path, &f, true, 0, mode, &f, created, f.Size(), "", false};
    return true;
}

bool MemoryPlatform::EmptyOutput(void* c, FileHandle file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    Open* o = (Open*)file;
    if (self->Fails(("EmptyOutput " + o->name).c_str()))
        return false;
    o->position = 0;
    if (o->mode == OutputMode::ReWrite && !o->created && !o->target->inPlace && o->fresh.empty()) {
        // Protected: the records go into a new file, which starts empty.
        o->fresh = "." + o->name + ".vendrel-" + std::to_string(++self->freshFiles_);
        MemoryFile& fresh = self->files[o->fresh];
        fresh.countOnly = o->target->countOnly;
        fresh.writers = 1;
        fresh.everOpenedForWriting = true;
        o->file = &fresh;
        return true;
    }
    MemoryFile& f = *o->file;
    f.bytes.clear();
    f.writtenLength = 0;
    f.sumA = f.sumB = 0;
    return true;
}

bool MemoryPlatform::FileSize(void* c, FileHandle file, uint64_t* size)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails("FileSize"))
        return false;
    const MemoryFile* f = ((Open*)file)->file;
    *size = f->stream ? UnknownSize : f->Size();
    return true;
}

bool MemoryPlatform::SeekToEnd(void* c, FileHandle file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails("SeekToEnd"))
        return false;
    Open* o = (Open*)file;
    o->position = o->file->Size();
    return true;
}

bool MemoryPlatform::SeekInput(void* c, FileHandle file, uint64_t offset)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails("SeekInput"))
        return false;
    Open* o = (Open*)file;
    if (o->file->stream)
        return Refuse(ESPIPE);
    o->position = offset; // past the end too: reads there deliver nothing
    return true;
}

bool MemoryPlatform::Read(void* c, FileHandle file, void* buffer, size_t count, size_t* got)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    self->readSizes.push_back(count);
    bool fail = self->Fails("Read");
    Open* o = (Open*)file;
    uint64_t size = o->file->Size();
    uint64_t left = o->position < size ? size - o->position : 0;
    size_t n = count < left ? count : (size_t)left;
    if (fail && self->shortInsteadOfFail)
        n /= 2;
    else if (fail) {
        *got = 0;
        return false;
    }
    if (o->file->generate)
        o->file->generate(o->position, (uint8_t*)buffer, n);
    else if (n) // an empty file's bytes may have no address at all
        memcpy(buffer, o->file->bytes.data() + o->position, n);
    o->position += n;
    self->bytesRead += n;
    *got = n;
    return true;
}

bool MemoryPlatform::Write(void* c, FileHandle file, const void* buffer, size_t count,
                           size_t* written)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    Open* o = (Open*)file;
    bool fail = self->Fails(("Write " + o->name + " " + std::to_string(count)).c_str());
    size_t n = count;
    if (fail && self->shortInsteadOfFail)
        n /= 2;
    else if (fail) {
        *written = 0;
        return false;
    }
    MemoryFile* f = o->file;
    const uint8_t* bytes = (const uint8_t*)buffer;
    if (f->countOnly) {
        ChecksumUpdate(&f->sumA, &f->sumB, bytes, n);
        f->writtenLength = o->position + n;
    } else if (n) {
        if (f->bytes.size() < o->position + n)
            f->bytes.resize(o->position + n);
        memcpy(f->bytes.data() + o->position, bytes, n);
    }
    o->position += n;
    *written = n;
    return true;
}

bool MemoryPlatform::Gather(void* c, FileHandle file, const WritePiece* pieces, size_t count,
                            size_t* written)
{
    std::lock_guard<std::recursive_mutex> hold(((MemoryPlatform*)c)->lock_);
    *written = 0;
    for (size_t i = 0; i < count; i++) {
        size_t n = 0;
        bool ok = Write(c, file, pieces[i].bytes, pieces[i].count, &n);
        *written += n;
        if (!ok)
            return false;
        if (n != pieces[i].count)
            return Refuse(0); // it gave up on a short write, which no system call refused
    }
    return true;
}

bool MemoryPlatform::Close(void* c, FileHandle file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    Open* o = (Open*)file;
    bool fail = self->Fails(("Close " + o->name).c_str());
    // The handle is gone either way, as with the system's close.
    (o->writing ? o->file->writers : o->file->readers)--;
    self->openHandles--;
    delete o;
    return !fail;
}

// An output's handle is gone: its lock and its new file's are let go.
void MemoryPlatform::Forget(Open* o)
{
    o->target->writers--;
    if (o->file != o->target)
        o->file->writers--;
    openHandles--;
    if (--outputsOpen_ == 0)
        kept_.clear(); // the run's last output has ended: its keeps stand
    delete o;
}

// Another output of the run failed its keep or was dropped: the outputs
// already kept get their old bytes back.
void MemoryPlatform::UndoKeeps()
{
    for (Kept& k : kept_) {
        if (k.existed)
            MoveContent(files[k.name], k.old);
        else
            files.erase(k.name);
    }
    kept_.clear();
}

bool MemoryPlatform::EndOutput(void* c, FileHandle file, OutputEnd how)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    Open* o = (Open*)file;
    static const char* const words[] = {"seal", "keep", "drop"};
    bool fail = self->Fails(("EndOutput " + std::string(words[how]) + " " + o->name).c_str());
    if (how == SealOutput) {
        o->sealed = !fail;
        return !fail; // the handle stays
    }
    const std::string name = o->name, fresh = o->fresh;
    if (how == KeepOutput && !fail && o->sealed) {
        if (self->outputsOpen_ > 1) {
            // Others are still open: remember what this one held.
            Kept k = {name, MemoryFile(), !o->created};
            if (k.existed) {
                k.old = *o->target;
                if (o->mode == OutputMode::AppEnd)
                    CutBack(k.old, o->sizeAtOpen);
            }
            self->kept_.push_back(std::move(k));
        }
        if (!fresh.empty())
            MoveContent(*o->target, *o->file);
        self->Forget(o);
        if (!fresh.empty())
            self->files.erase(fresh);
        return true;
    }
    // A drop, or a keep that failed: the output is as it was, unless the
    // drop itself fails, which leaves the run's bytes behind.
    bool leave = how == DropOutput && (fail || self->dropsFail);
    OutputMode mode = o->mode;
    bool created = o->created;
    uint64_t size = o->sizeAtOpen;
    MemoryFile* target = o->target;
    self->UndoKeeps();
    self->Forget(o);
    if (!leave) {
        if (!fresh.empty())
            self->files.erase(fresh);
        if (created)
            self->files.erase(name);
        else if (mode == OutputMode::AppEnd)
            CutBack(*target, size);
    }
    return how == DropOutput ? !leave : false;
}

void* MemoryPlatform::TakeBlock(void* c, size_t size)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails(("TakeBlock " + std::to_string(size)).c_str()))
        return nullptr;
    void* block = malloc(size ? size : 1);
    if (!block)
        return nullptr;
    self->blocksHeld++;
    self->bytesHeld += size;
    if (self->bytesHeld > self->peakBytesHeld)
        self->peakBytesHeld = self->bytesHeld;
    return block;
}

void MemoryPlatform::GiveBlock(void* c, void* block, size_t size)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    self->blocksHeld--;
    self->bytesHeld -= size;
    free(block);
}

std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> AsBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
