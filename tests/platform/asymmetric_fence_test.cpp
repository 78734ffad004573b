// Who pays for the ordering of the stand-in's events where membarrier fails.
#include "platform/asymmetric_fence.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/failing_membarrier.h"

namespace {

using platform_test::MembarrierRefusal;

class AsymmetricFenceRefused : public ::testing::TestWithParam<MembarrierRefusal> {};

// Setters use plain stores only where the waiters' barrier works; a registration that the barrier
// then refuses would leave both sides without a fence, and a wake-up could be lost.
TEST_P(AsymmetricFenceRefused, SettersKeepTheirOwnFence) {
  EXPECT_EQ(platform_test::withMembarrierRefused(GetParam(), qavel::posix::registerAsymmetricFence),
            0);
}

INSTANTIATE_TEST_SUITE_P(Membarrier, AsymmetricFenceRefused,
                         ::testing::ValuesIn(platform_test::kMembarrierRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
