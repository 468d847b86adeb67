#include "player.hpp"

#include <utility>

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

void player::play(const signal& done, const std::function<void(std::string_view)>& fail) {
    auto schedule = time.now();
    for (;;) {
        if (done.raised()) return;
        const bytes packet = next();
        const auto d = durationOf(packet);
        if (!out.write(packet, d)) {
            fail("sound");
            return;
        }
        schedule += d;
        if (time.sleepUntil(schedule, done)) return;
    }
}

std::chrono::nanoseconds player::durationOf(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return 20ms;
    const unsigned toc = packet[0];
    const unsigned config = toc >> 3;
    const unsigned code = toc & 3;
    std::int64_t frames = 1;
    if (code == 1 || code == 2) {
        frames = 2;
    } else if (code == 3 && packet.size() >= 2) {
        frames = packet[1] & 0x3F;
        if (frames == 0) frames = 1;
    }
    std::chrono::nanoseconds frame;
    if (config < 12) {
        static constexpr std::chrono::nanoseconds silk[] = {10ms, 20ms, 40ms, 60ms};
        frame = silk[config % 4];
    } else if (config < 16) {
        frame = config % 2 == 0 ? 10ms : 20ms;
    } else {
        frame = std::chrono::nanoseconds(2'500'000) * (1 << (config % 4));
    }
    return frame * frames;
}

} // namespace voice
