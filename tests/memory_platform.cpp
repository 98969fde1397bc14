// The in-memory platform layer: see memory_platform.h.
#include "memory_platform.h"

#include <cstdlib>
#include <cstring>

struct MemoryPlatform::Open {
    std::string name;
    MemoryFile* file;
    bool writing;
    uint64_t position;
};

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
    table_ = {
        .context = this,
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
        .WriteGather = nullptr,
        .readPiece = 0,
        .EndOutput = nullptr,
        .threads = nullptr,
    };
    gatheredTable_ = table_;
    gatheredTable_.WriteGather = Gather;
}

bool MemoryPlatform::Fails(const char* what)
{
    calls++;
    if (keepLog)
        callLog.push_back(what);
    return calls == failAt;
}

bool MemoryPlatform::OpenInput(void* c, const char* path, FileHandle* file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails("OpenInput"))
        return false;
    auto it = self->files.find(path);
    // Shared for reading only: no open for writing may exist.
    if (!path[0] || it == self->files.end() || it->second.writers)
        return false;
    it->second.readers++;
    self->openHandles++;
    *file = (FileHandle) new Open{path, &it->second, false, 0};
    return true;
}

bool MemoryPlatform::OpenOutput(void* c, const char* path, OutputMode mode, FileHandle* file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails((std::string("OpenOutput ") + path).c_str()))
        return false;
    if (!path[0])
        return false;
    MemoryFile& f = self->files[path];
    if (f.readers || f.writers)
        return false; // the input, or an output already open: sharing forbids it
    (void)mode; // both modes keep the bytes until EmptyOutput
    f.writers++;
    f.everOpenedForWriting = true;
    self->openHandles++;
    *file = (FileHandle) new Open{path, &f, true, 0};
    return true;
}

bool MemoryPlatform::EmptyOutput(void* c, FileHandle file)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    Open* o = (Open*)file;
    if (self->Fails(("EmptyOutput " + o->name).c_str()))
        return false;
    MemoryFile& f = *o->file;
    f.bytes.clear();
    f.writtenLength = 0;
    f.sumA = f.sumB = 0;
    o->position = 0;
    return true;
}

bool MemoryPlatform::FileSize(void* c, FileHandle file, uint64_t* size)
{
    auto* self = (MemoryPlatform*)c;
    std::lock_guard<std::recursive_mutex> hold(self->lock_);
    if (self->Fails("FileSize"))
        return false;
    *size = ((Open*)file)->file->Size();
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
    else
        memcpy(buffer, o->file->bytes.data() + o->position, n);
    o->position += n;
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
    } else {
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
        if (!ok || n != pieces[i].count)
            return false;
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
