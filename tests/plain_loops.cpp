// The engine's cases on the plain (SSE2) cutting loops: before any case
// runs, every later run is switched to them, and the switch must take.
#include <gtest/gtest.h>

#include "run_state.h"

namespace {

class PlainLoops : public testing::Environment {
public:
    void SetUp() override
    {
        routing::UsePlainCutLoops(true);
        ASSERT_FALSE(routing::WideCutLoops()) << "the runs would still cut with the AVX2 loops";
    }
};

testing::Environment* const plainLoops = testing::AddGlobalTestEnvironment(new PlainLoops);

} // namespace
