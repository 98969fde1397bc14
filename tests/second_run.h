// Two runs at once on the same files: the first run goes through the
// system's layer behind an interposer that, after some of its writes have
// landed, lets a second run loose on the files it holds. The second run may
// read the first's input but can open nothing that the first holds for
// writing, and the first loses none of its work.
#ifndef VENDREL_TESTS_SECOND_RUN_H
#define VENDREL_TESTS_SECOND_RUN_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "file_util.h"
#include "platform.h"
#include "reference.h"
#include "vendrel.h"

// The system's layer with a hook after the n-th write.
class WriteHook {
public:
    WriteHook(int atWrite, std::function<void()> hook) : at_(atWrite), hook_(std::move(hook))
    {
        sys_ = SystemPlatform();
        table_ = *sys_;
        table_.context = this;
        table_.OpenInput = [](void* c, const char* p, FileHandle* f) { return Sys(c)->OpenInput(Ctx(c), p, f); };
        table_.OpenOutput = [](void* c, const char* p, OutputMode m, FileHandle* f) {
            return Sys(c)->OpenOutput(Ctx(c), p, m, f);
        };
        table_.FileSize = [](void* c, FileHandle f, uint64_t* s) { return Sys(c)->FileSize(Ctx(c), f, s); };
        table_.SeekToEnd = [](void* c, FileHandle f) { return Sys(c)->SeekToEnd(Ctx(c), f); };
        table_.Read = [](void* c, FileHandle f, void* b, size_t n, size_t* got) {
            return Sys(c)->Read(Ctx(c), f, b, n, got);
        };
        table_.Write = [](void* c, FileHandle f, const void* b, size_t n, size_t* w) {
            return Counted(c, Sys(c)->Write(Ctx(c), f, b, n, w));
        };
        table_.Close = [](void* c, FileHandle f) { return Sys(c)->Close(Ctx(c), f); };
        table_.TakeBlock = [](void* c, size_t n) { return Sys(c)->TakeBlock(Ctx(c), n); };
        table_.GiveBlock = [](void* c, void* b, size_t n) { Sys(c)->GiveBlock(Ctx(c), b, n); };
        table_.EmptyOutput = [](void* c, FileHandle f) { return Sys(c)->EmptyOutput(Ctx(c), f); };
        table_.EndOutput = [](void* c, FileHandle f, OutputEnd how) { return Sys(c)->EndOutput(Ctx(c), f, how); };
        // The layer's members take their own context: each is passed on.
        if (sys_->LastError)
            table_.LastError = [](void* c) { return Sys(c)->LastError(Ctx(c)); };
        if (sys_->ReportTo)
            table_.ReportTo = [](void* c, RunReport* r) { Sys(c)->ReportTo(Ctx(c), r); };
        if (sys_->OutputRole)
            table_.OutputRole = [](void* c, FileHandle f, FileRole r) { Sys(c)->OutputRole(Ctx(c), f, r); };
        if (sys_->SeekInput)
            table_.SeekInput = [](void* c, FileHandle f, uint64_t at) { return Sys(c)->SeekInput(Ctx(c), f, at); };
        // A gathered write bypasses Write: it counts as one write of its own.
        if (sys_->WriteGather)
            table_.WriteGather = [](void* c, FileHandle f, const WritePiece* p, size_t n, size_t* w) {
                return Counted(c, Sys(c)->WriteGather(Ctx(c), f, p, n, w));
            };
    }
    const Platform* Get() const { return &table_; }
    int writes = 0;

private:
    static const Platform* Sys(void* c) { return ((WriteHook*)c)->sys_; }
    // After a write has landed: the hook runs once the n-th is done.
    static bool Counted(void* c, bool ok)
    {
        WriteHook* self = (WriteHook*)c;
        if (++self->writes == self->at_)
            self->hook_();
        return ok;
    }
    static void* Ctx(void* c) { return ((WriteHook*)c)->sys_->context; }
    const Platform* sys_;
    Platform table_;
    int at_;
    std::function<void()> hook_;
};

struct SharedFiles {
    std::string dir, in, mask, noMask, other1, other2;
    explicit SharedFiles(const char* name)
        : dir(FreshFolder(name)), in(dir + "in.txt"), mask(dir + "mask.txt"), noMask(dir + "nomask.txt"),
          other1(dir + "other1.txt"), other2(dir + "other2.txt")
    {
    }
};

// Many lines of both kinds, so that a run with small chunks writes often.
inline std::string SharedInput()
{
    std::string s;
    for (int i = 0; i < 400; i++)
        s += (i % 3 ? "line " + std::to_string(i) + "\r\n" : "caf\xE9 " + std::to_string(i) + "\n");
    return s + "last";
}

inline const FilterSettings& SharedFilter()
{
    static const FilterSettings ascii = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
    return ascii;
}

// The second runs, made while the first holds f.in (reading) and f.mask,
// f.noMask (writing). Each must fail to open what is held for writing and
// leave the held files' bytes as they were.
inline void SecondRunsWhileTheFirstHolds(const SharedFiles& f)
{
    const std::string maskBefore = Slurp(f.mask), noMaskBefore = Slurp(f.noMask);
    EXPECT_FALSE(maskBefore.empty() && noMaskBefore.empty()) << "the first run has written nothing yet";
    struct Case {
        const char* name;
        const std::string &in, &mask;
        OutputMode maskMode;
        const std::string& noMask;
        OutputMode noMaskMode;
        RunResult expected;
    } cases[] = {
        {"the same job", f.in, f.mask, OutputMode::ReWrite, f.noMask, OutputMode::ReWrite, RunResult::OutputNotOpened},
        {"the same outputs, AppEnd", f.in, f.mask, OutputMode::AppEnd, f.noMask, OutputMode::AppEnd, RunResult::OutputNotOpened},
        {"only NoMaskOut is held", f.in, f.other1, OutputMode::ReWrite, f.noMask, OutputMode::ReWrite, RunResult::OutputNotOpened},
        {"only NoMaskOut is held, MaskOut None", f.in, f.other1, OutputMode::None, f.noMask, OutputMode::AppEnd, RunResult::OutputNotOpened},
        {"reading a held output", f.mask, f.other1, OutputMode::ReWrite, f.other2, OutputMode::ReWrite, RunResult::InputNotOpened},
        {"reading the first run's input is shared", f.in, f.other1, OutputMode::ReWrite, f.other2, OutputMode::ReWrite, RunResult::Done},
    };
    for (const Case& c : cases) {
        RoutingJob job = {c.in.c_str(), c.mask.c_str(), c.maskMode, c.noMask.c_str(), c.noMaskMode, SharedFilter(), nullptr, nullptr};
        EXPECT_EQ(RunRoutingJob(&job), c.expected) << c.name;
        EXPECT_EQ(Slurp(f.mask), maskBefore) << c.name << ": the first run's MaskOut changed";
        EXPECT_EQ(Slurp(f.noMask), noMaskBefore) << c.name << ": the first run's NoMaskOut changed";
    }
    std::string mask, noMask;
    ReferenceSplit(Slurp(f.in), SharedFilter(), &mask, &noMask);
    EXPECT_EQ(Slurp(f.other1), mask) << "the second run that could read the input";
    EXPECT_EQ(Slurp(f.other2), noMask) << "the second run that could read the input";
}

// The first run's outputs after it has finished: all of its work is there.
inline void FirstRunLostNothing(const SharedFiles& f)
{
    std::string mask, noMask;
    ReferenceSplit(Slurp(f.in), SharedFilter(), &mask, &noMask);
    EXPECT_EQ(Slurp(f.mask), mask);
    EXPECT_EQ(Slurp(f.noMask), noMask);
}

#endif
