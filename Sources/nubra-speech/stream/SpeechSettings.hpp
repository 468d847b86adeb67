#pragma once

#include "Support/Bytes.hpp"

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

    [[nodiscard]] bool opus() const { return isOpus.value_or(false); }
    [[nodiscard]] bool timed() const { return times.value_or(false); }

    static constexpr std::size_t maxDocumentLength = 1'000'000;

    // Consumes exactly 4 + N bytes of `fd`. Throws SpeechFailure: invalidInput for a
    // malformed header, recognitionFailed when the read itself fails.
    [[nodiscard]] static SpeechSettings read(int fd);

    // Decodes one settings document; nothing for invalid JSON or a missing or mistyped key.
    [[nodiscard]] static std::optional<SpeechSettings> decode(support::ByteView document);
};

} // namespace speech
