/*
 * Checks liveness::judge at the edges of its time bounds. Once a silence time is present it alone
 * decides, even beside a waiting time of 60 s; the waiting time counts only without one. Each
 * bound belongs to the worse state: 2999 ms is still connected, 3 s is disconnected, 10 s is
 * failed.
 */
#include "liveness.hpp"

#include <gtest/gtest.h>

namespace voice {
namespace {

using namespace std::chrono_literals;
using liveness::state;

TEST(Liveness, SilenceAndNeverConnectingAgainstTheBounds) {
    const struct {
        std::optional<std::chrono::nanoseconds> silent;
        std::optional<std::chrono::nanoseconds> waiting;
        state expected;
    } cases[] = {
        {std::nullopt, std::nullopt, state::unknown}, // not negotiated yet
        {std::nullopt, 9999ms, state::unknown},       // still connecting
        {std::nullopt, 10s, state::failed},           // never connected
        {std::nullopt, 60s, state::failed},
        {0ms, 60s, state::connected},
        {2999ms, 20s, state::connected},
        {3s, 20s, state::disconnected},
        {9999ms, std::nullopt, state::disconnected},
        {10s, 20s, state::failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(liveness::judge(c.silent, c.waiting), c.expected)
            << (c.silent ? c.silent->count() : -1) << " " << (c.waiting ? c.waiting->count() : -1);
}

} // namespace
} // namespace voice
