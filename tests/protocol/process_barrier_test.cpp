// The frame store guard's process-wide barrier where membarrier fails.
#include "protocol/process_barrier.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/failing_membarrier.h"

namespace {

using platform_test::MembarrierRefusal;

class ProcessBarrierRefused : public ::testing::TestWithParam<MembarrierRefusal> {};

// The decoder's steps go without a fence only where the snapshot's barrier works; a registration
// that the barrier then refuses would let a snapshot overlap a step.
TEST_P(ProcessBarrierRefused, IsNotOfferedSoStepsKeepTheirOwnFence) {
  EXPECT_EQ(platform_test::withMembarrierRefused(GetParam(), registerProcessWideBarrier), 0);
}

INSTANTIATE_TEST_SUITE_P(Membarrier, ProcessBarrierRefused,
                         ::testing::ValuesIn(platform_test::kMembarrierRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
