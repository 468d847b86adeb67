// Plays queued Opus packets to one outgoing track at real-time pace, with
// silence whenever nothing is waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "failure.hpp"
#include "message.hpp"

namespace voice {

// A one-shot signal: raised once, wakes every waiter at once.
class signal {
public:
    void raise();
    [[nodiscard]] bool raised() const;
    // Waits until the time or until raised; true when raised.
    [[nodiscard]] bool waitUntil(std::chrono::steady_clock::time_point when) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool up = false;
};

// Where a player writes: one sample per packet, with its play time.
class track {
public:
    virtual ~track() = default;
    [[nodiscard]] virtual bool write(std::span<const std::uint8_t> packet, std::chrono::nanoseconds duration) = 0;
};

// The time source of a player.
class clock {
public:
    virtual ~clock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
    // Waits until the time or until done is raised; true when done.
    [[nodiscard]] virtual bool sleepUntil(std::chrono::steady_clock::time_point when, const signal& done) = 0;
};

// The monotonic system clock.
class steadyClock final : public clock {
public:
    std::chrono::steady_clock::time_point now() override;
    bool sleepUntil(std::chrono::steady_clock::time_point when, const signal& done) override;
};

class player {
public:
    static constexpr std::size_t capacity = 6000;
    static constexpr std::size_t shortPacket = 11; // bytes; shorter ones may be dropped
    static constexpr std::size_t backlog = 4;      // waiting packets that make short ones go
    static constexpr std::uint8_t silence[3] = {0xF8, 0xFF, 0xFE};
    // The longest packet that still goes out in one UDP datagram with its
    // RTP and SRTP headers (above any real Opus packet).
    static constexpr std::size_t largestPacket = 65000;

    player(track& out, clock& time);

    // Queues a packet without waiting; false when the queue is full. A
    // packet longer than largestPacket cannot be sent: it is dropped here
    // (and counts as taken), so it holds no memory and never reaches the
    // track, where it would break the outgoing stream.
    [[nodiscard]] bool add(bytes packet);
    // The packet to play now, never waiting: silence when nothing is queued.
    [[nodiscard]] bytes next();
    // The loop: writes packets against an absolute schedule until done is
    // raised or a write fails (then fail(failure::sound)).
    void play(const signal& done, const std::function<void(failure)>& fail);

    // Play time of an Opus packet, from its TOC byte (and frame count) as
    // libopus reads them; an empty packet lasts 20 ms.
    [[nodiscard]] static std::chrono::nanoseconds durationOf(std::span<const std::uint8_t> packet);

private:
    track& out;
    clock& time;
    std::mutex mutex;
    std::deque<bytes> sound;
};

} // namespace voice
