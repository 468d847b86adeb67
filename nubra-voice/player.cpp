#include "player.hpp"

#include <algorithm>
#include <utility>

#include "Support/OpusPacket.hpp"

namespace voice {

using namespace std::chrono_literals;

void signal::raise() {
    {
        const std::lock_guard<std::mutex> hold(mutex);
        up = true;
    }
    changed.notify_all();
}

bool signal::raised() const {
    const std::lock_guard<std::mutex> hold(mutex);
    return up;
}

bool signal::waitUntil(std::chrono::steady_clock::time_point when) const {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_until(hold, when, [this] { return up; });
}

std::chrono::steady_clock::time_point steadyClock::now() {
    return std::chrono::steady_clock::now();
}

bool steadyClock::sleepUntil(std::chrono::steady_clock::time_point when, const signal& done) {
    return done.waitUntil(when);
}

player::player(track& o, clock& t) : out(o), time(t) {}

bool player::add(bytes packet) {
    const std::lock_guard<std::mutex> hold(mutex);
    if (sound.size() >= capacity) return false;
    if (packet.size() > largestPacket) return true;
    sound.push_back(std::move(packet));
    return true;
}

bytes player::next() {
    const std::lock_guard<std::mutex> hold(mutex);
    while (!sound.empty()) {
        bytes packet = std::move(sound.front());
        sound.pop_front();
        if (packet.size() < shortPacket && sound.size() >= backlog) continue;
        return packet;
    }
    return bytes(std::begin(silence), std::end(silence));
}

void player::play(const signal& done, const std::function<void(failure)>& fail) {
    auto schedule = time.now();
    for (;;) {
        if (done.raised()) return;
        const bytes packet = next();
        const auto d = durationOf(packet);
        if (!out.write(packet, d)) {
            fail(failure::sound);
            return;
        }
        schedule += d;
        if (time.sleepUntil(schedule, done)) return;
    }
}

std::chrono::nanoseconds player::durationOf(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return 20ms;
    if (auto d = support::opusPacketDuration(packet)) return *d;
    // What libopus does not count, a packet of several frames (code 3)
    // without a frame count, with a count of 0 or over 120 ms, still plays
    // for its count (at least one) of frames of its configuration: the
    // duration of one such frame is that of its TOC byte alone, with code 0.
    const std::uint8_t single = packet[0] & 0xFC;
    const auto frame = support::opusPacketDuration(std::span(&single, 1)).value_or(20ms);
    const unsigned count = packet.size() >= 2 ? packet[1] & 0x3Fu : 0u;
    return frame * std::max(count, 1u);
}

} // namespace voice
