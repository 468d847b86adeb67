/*
 * Regroups PCM buffers of varying length into frames of 960 samples and encodes them. Samples go
 * from resample() into waiting_, whole frames go through pack(), and their packets join silence_,
 * which empties into the result once a frame is audible. Both stores carry over between add()
 * calls, so finish() has to close each sentence before the next one begins.
 */
#include "audio/OpusEncoder.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace speak {

namespace {

bool audible(const std::vector<float>& frame) {
    return std::any_of(frame.begin(), frame.end(),
                       [](float sample) { return std::fabs(sample) > OpusEncoder::silenceThreshold; });
}

} // namespace

std::optional<OpusEncoder> OpusEncoder::make() {
    auto packer = OpusPacker::make();
    if (!packer) {
        return std::nullopt;
    }
    return OpusEncoder(std::move(packer));
}

std::vector<Packet> OpusEncoder::add(const PcmBuffer& buffer) {
    const std::vector<float> samples = resample(buffer);
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());

    std::vector<Packet> result;
    // Taken samples are counted here and erased once after the loop: of 2000 waiting, two frames
    // take 1920 and 80 stay for the next buffer.
    std::size_t start = 0;
    while (waiting_.size() - start >= frameLength) {
        const auto first = waiting_.begin() + static_cast<std::ptrdiff_t>(start);
        std::vector<float> frame(first, first + static_cast<std::ptrdiff_t>(frameLength));
        start += frameLength;
        auto packet = pack(frame);
        if (!packet) {
            continue; // the frame is lost
        }
        // Audible packets join the held ones too, so the silence before them goes out first and
        // the order is kept.
        silence_.push_back(std::move(*packet));
        if (audible(frame)) {
            std::move(silence_.begin(), silence_.end(), std::back_inserter(result));
            silence_.clear();
        }
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(start));
    return result;
}

std::vector<Packet> OpusEncoder::finish() {
    std::vector<Packet> result;
    // A partial frame is padded with zeros and sent only when no silence is held; otherwise its
    // samples are dropped.
    if (silence_.empty() && !waiting_.empty()) {
        waiting_.resize(frameLength, 0.0f);
        if (auto packet = pack(waiting_)) {
            result.push_back(std::move(*packet));
        }
    } else {
        const std::size_t kept = std::min(silence_.size(), trailingSilence);
        std::move(silence_.begin(), silence_.begin() + static_cast<std::ptrdiff_t>(kept), std::back_inserter(result));
    }
    waiting_.clear();
    silence_.clear();
    return result;
}

std::vector<float> OpusEncoder::resample(const PcmBuffer& buffer) {
    // A change of format replaces the resampler, and the old filter state goes with it.
    if (!resampler_ || resampler_->inputFormat() != buffer.format()) {
        resampler_ = MonoResampler::make(buffer.format());
    }
    if (!resampler_) {
        return {};
    }
    const double frames = static_cast<double>(buffer.frameLength());
    // The rate is above zero here, since make() refuses others. 480 frames at 24 000 Hz give 960 +
    // 1024 = 1984.
    const double capacity = std::floor(frames * MonoResampler::outputRate / buffer.format().sampleRate +
                                       static_cast<double>(resamplingRoom));
    return resampler_->convert(buffer, static_cast<std::size_t>(capacity));
}

std::optional<Packet> OpusEncoder::pack(const std::vector<float>& samples) {
    return packer_->encode(samples);
}

} // namespace speak
