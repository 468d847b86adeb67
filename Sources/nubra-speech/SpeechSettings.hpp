#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace speech {

// The settings header that precedes the audio on standard input.
struct SpeechSettings {
    std::string language;
    double sampleRate = 0;
    std::optional<bool> isOpus;
    std::vector<std::string> words;
    std::optional<bool> times;

    bool opus() const { return isOpus.value_or(false); }
    bool timed() const { return times.value_or(false); }

    static constexpr std::size_t maxDocumentLength = 1'000'000;

    // Consumes exactly 4 + N bytes of `fd`. Throws SpeechFailure(invalidInput) for a
    // malformed header and StreamFailure when the read itself fails.
    static SpeechSettings read(int fd);

    // Decodes one settings document; nothing for invalid JSON or a missing or mistyped key.
    static std::optional<SpeechSettings> decode(std::span<const std::byte> document);
};

} // namespace speech
