#include "AudioConverter.hpp"

#include <soxr.h>

#include <cmath>
#include <cstring>

namespace speech {

void AudioConverter::Release::operator()(soxr* handle) const
{
    soxr_delete(handle);
}

AudioConverter::AudioConverter(const AudioFormat& source, const AudioFormat& target, std::unique_ptr<soxr, Release> converter)
    : source_(source), target_(target), converter_(std::move(converter))
{
}

std::optional<AudioConverter> AudioConverter::make(const AudioFormat& source, const AudioFormat& target)
{
    // The input side is always mono 16-bit; the recogniser takes mono 16-bit too.
    auto mono16 = [](const AudioFormat& f) { return f.sample == AudioFormat::Sample::int16 && f.channels == 1; };
    if (!mono16(source) || !mono16(target))
        return std::nullopt;
    if (source == target)
        return AudioConverter(source, target, nullptr);

    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER; // plain rounding: the same samples for the same input
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::unique_ptr<soxr, Release> handle(soxr_create(source.sampleRate, target.sampleRate, 1, &error, &io, &quality, nullptr));
    if (error || !handle)
        return std::nullopt;
    return AudioConverter(source, target, std::move(handle));
}

std::size_t AudioConverter::outputCapacity(const AudioFormat& source, const AudioFormat& target, std::size_t frames)
{
    return static_cast<std::size_t>(std::floor(target.sampleRate * static_cast<double>(frames) / source.sampleRate)) + 1;
}

std::optional<AudioBuffer> AudioConverter::convert(std::span<const std::byte> samples)
{
    std::size_t frameBytes = source_.bytesPerFrame();
    std::size_t frames = samples.size() / frameBytes;
    if (frames == 0)
        return std::nullopt;

    AudioBuffer input{source_, std::vector<std::int16_t>(frames)};
    std::memcpy(input.samples.data(), samples.data(), frames * frameBytes);
    if (!converter_)
        return input;

    AudioBuffer output{target_, std::vector<std::int16_t>(outputCapacity(source_, target_, frames))};
    std::size_t consumed = 0;
    std::size_t produced = 0;
    soxr_error_t error = soxr_process(converter_.get(), input.samples.data(), frames, &consumed,
                                      output.samples.data(), output.samples.size(), &produced);
    if (error || produced == 0)
        return std::nullopt;
    output.samples.resize(produced);
    return output;
}

std::optional<AudioBuffer> AudioConverter::flush()
{
    if (!converter_)
        return std::nullopt;
    AudioBuffer output{target_, {}};
    std::vector<std::int16_t> part(4096);
    for (;;) {
        std::size_t produced = 0;
        soxr_error_t error = soxr_process(converter_.get(), nullptr, 0, nullptr, part.data(), part.size(), &produced);
        if (error || produced == 0)
            break;
        output.samples.insert(output.samples.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(produced));
    }
    if (output.samples.empty())
        return std::nullopt;
    return output;
}

} // namespace speech
