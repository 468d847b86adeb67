#include "player.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace voice {
namespace {

using namespace std::chrono_literals;
using time_point = std::chrono::steady_clock::time_point;

const bytes silence = {0xF8, 0xFF, 0xFE};

// A clock that only moves when the player sleeps or a write stalls.
struct fakeClock final : clock {
    time_point t{};
    std::vector<time_point> wakes;
    time_point now() override { return t; }
    bool sleepUntil(time_point when, const signal& done) override {
        wakes.push_back(when);
        if (done.raised()) return true;
        if (when > t) t = when;
        return false;
    }
};

// Records every write with the clock's time; raises done after a count.
struct fakeTrack final : track {
    fakeClock& time;
    signal& done;
    std::size_t stopAfter;
    std::size_t stallAt = 0; // this write takes 100 ms (0: none)
    bool failing = false;
    struct write_ {
        bytes packet;
        std::chrono::nanoseconds duration;
        time_point at;
    };
    std::vector<write_> writes;

    fakeTrack(fakeClock& c, signal& d, std::size_t n) : time(c), done(d), stopAfter(n) {}
    bool write(std::span<const std::uint8_t> packet, std::chrono::nanoseconds duration) override {
        if (failing) return false;
        writes.push_back({bytes(packet.begin(), packet.end()), duration, time.t});
        if (writes.size() == stallAt) time.t += 100ms;
        if (writes.size() == stopAfter) done.raise();
        return true;
    }
};

bytes packetOf(std::size_t size, std::uint8_t tag) {
    bytes b(size, 0);
    b[0] = 0xFC; // CELT, 20 ms, one frame
    if (size > 1) b[1] = tag;
    return b;
}

TEST(Player, DurationFromTheTocByte) {
    const struct {
        bytes packet;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {{}, 20ms},
        {{0xF8, 0xFF, 0xFE}, 20ms},
        {{0x78}, 20ms},         // hybrid, config 15
        {{0x60}, 10ms},         // hybrid, config 12
        {{0x00}, 10ms},         // SILK, config 0
        {{0x08}, 20ms},         // SILK, config 1
        {{0x10}, 40ms},         // SILK, config 2
        {{0x18}, 60ms},         // SILK, config 3
        {{0x80}, 2500us},       // CELT, config 16
        {{0x88}, 5ms},          // CELT, config 17
        {{0x90}, 10ms},         // CELT, config 18
        {{0x0B, 0x05}, 100ms},  // code 3, five frames
        {{0x0B, 0x00}, 20ms},   // code 3, no count: one frame
        {{0x0B}, 20ms},         // code 3 without a count byte
        {{0x0B, 0xC5}, 100ms},  // the count is the low six bits
        {{0x81}, 5ms},          // code 1, two frames
        {{0x1A}, 120ms},        // code 2, two 60 ms frames
        {{0x1B, 0x3F}, 3780ms}, // no upper bound
    };
    for (const auto& c : cases) {
        EXPECT_EQ(player::durationOf(c.packet), c.expected) << int(c.packet.empty() ? -1 : c.packet[0]);
    }
}

TEST(Player, ShortPacketsDropOnlyUnderABacklog) {
    const struct {
        const char* name;
        std::size_t count, size;
        std::vector<int> played; // tags in the order returned
    } cases[] = {
        {"ten short: six dropped", 10, 5, {6, 7, 8, 9}},
        {"three short: all played", 3, 5, {0, 1, 2}},
        {"ten of eleven bytes: none dropped", 10, 11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        fakeClock time;
        signal done;
        fakeTrack out(time, done, 0);
        player p(out, time);
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_TRUE(p.add(packetOf(c.size, static_cast<std::uint8_t>(i))));
        std::vector<int> played;
        for (bytes b = p.next(); b != silence; b = p.next()) played.push_back(b[1]);
        EXPECT_EQ(played, c.played) << c.name;
    }
}

TEST(Player, QueueHoldsSixThousand) {
    fakeClock time;
    signal done;
    fakeTrack out(time, done, 0);
    player p(out, time);
    for (std::size_t i = 0; i < player::capacity; ++i) ASSERT_TRUE(p.add(silence));
    EXPECT_FALSE(p.add(silence));
    EXPECT_EQ(p.next(), silence);
    EXPECT_TRUE(p.add(silence));
}

TEST(Player, PacketsTooLongToSendAreDroppedOnArrival) {
    fakeClock time;
    signal done;
    fakeTrack out(time, done, 3);
    player p(out, time);
    ASSERT_TRUE(p.add(packetOf(player::largestPacket + 1, 1)));
    ASSERT_TRUE(p.add(packetOf(2 * 1024 * 1024, 2)));
    ASSERT_TRUE(p.add(packetOf(player::largestPacket, 3)));
    p.play(done, [](failure) { FAIL(); });
    ASSERT_EQ(out.writes.size(), 3u);
    EXPECT_EQ(out.writes[0].packet, packetOf(player::largestPacket, 3));
    EXPECT_EQ(out.writes[1].packet, silence);

    // A full queue still refuses them.
    player q(out, time);
    for (std::size_t i = 0; i < player::capacity; ++i) ASSERT_TRUE(q.add(silence));
    EXPECT_FALSE(q.add(packetOf(player::largestPacket + 1, 4)));
}

TEST(Player, SilenceEveryTwentyMillisecondsWhenIdle) {
    fakeClock time;
    signal done;
    fakeTrack out(time, done, 5);
    player p(out, time);
    p.play(done, [](failure) { FAIL(); });
    ASSERT_EQ(out.writes.size(), 5u);
    for (std::size_t i = 0; i < out.writes.size(); ++i) {
        EXPECT_EQ(out.writes[i].packet, silence);
        EXPECT_EQ(out.writes[i].duration, 20ms);
        EXPECT_EQ(out.writes[i].at, time_point{} + 20ms * i);
    }
}

TEST(Player, PlaysQueuedSoundThenSilenceOnAnAbsoluteSchedule) {
    fakeClock time;
    signal done;
    fakeTrack out(time, done, 12);
    out.stallAt = 3; // the third write takes 100 ms
    player p(out, time);
    bytes longPacket(12, 0);
    longPacket[0] = 0x1A; // 120 ms
    ASSERT_TRUE(p.add(longPacket));
    for (std::uint8_t i = 0; i < 7; ++i) ASSERT_TRUE(p.add(packetOf(20, i)));
    p.play(done, [](failure) { FAIL(); });

    // After the stall the player writes without waiting until it is back
    // on schedule.
    const std::vector<std::chrono::milliseconds> at = {0ms,   120ms, 140ms, 240ms, 240ms, 240ms,
                                                       240ms, 240ms, 260ms, 280ms, 300ms, 320ms};
    ASSERT_EQ(out.writes.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(out.writes[i].at, time_point{} + at[i]) << i;
    // The wake-ups run on start plus the sum of durations, not on the stall.
    for (std::size_t i = 0; i < time.wakes.size(); ++i) {
        const std::chrono::nanoseconds due = 120ms + 20ms * static_cast<int>(i);
        EXPECT_EQ(time.wakes[i], time_point{} + due) << i;
    }
    EXPECT_EQ(out.writes[0].duration, 120ms);
    EXPECT_EQ(out.writes[7].packet, packetOf(20, 6));
    EXPECT_EQ(out.writes[8].packet, silence);
}

TEST(Player, AFailedWriteStopsWithSound) {
    fakeClock time;
    signal done;
    fakeTrack out(time, done, 0);
    out.failing = true;
    player p(out, time);
    std::vector<failure> reasons;
    p.play(done, [&](failure r) { reasons.push_back(r); });
    EXPECT_EQ(reasons, std::vector<failure>{failure::sound});
}

// The real clock: a player waiting out a long packet ends as soon as done
// is raised.
TEST(Player, DoneWakesAWaitingPlayerAtOnce) {
    struct countingTrack final : track {
        std::atomic<int> writes{0};
        bool write(std::span<const std::uint8_t>, std::chrono::nanoseconds) override {
            ++writes;
            return true;
        }
    } out;
    steadyClock time;
    signal done;
    player p(out, time);
    ASSERT_TRUE(p.add({0x0B, 0x3F})); // 63 frames of 20 ms
    std::thread playing([&] { p.play(done, [](failure) {}); });
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (out.writes == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const auto raised = std::chrono::steady_clock::now();
    done.raise();
    playing.join();
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 300ms);
    EXPECT_EQ(out.writes, 1);
}

} // namespace
} // namespace voice
