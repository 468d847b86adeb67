#pragma once

// Recorded speech for the model's tests and benchmark: WAV files as 16 kHz samples, and
// the word error rate of a transcript against its reference.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speech::whisper::clips {

// The first channel of a 16-bit PCM WAV file, at 16 kHz (resampled from its own rate),
// as floats in [-1, 1). Nothing when the file is missing or not such a file.
[[nodiscard]] std::optional<std::vector<float>> readWav(const std::filesystem::path& path);

// `samples` at `from` Hz resampled to `to` Hz.
[[nodiscard]] std::vector<float> resample(const std::vector<float>& samples, double from, double to);

// The words of `text` for scoring: lower case, letters and digits only (apostrophes,
// hyphens and other marks split words).
[[nodiscard]] std::vector<std::string> scoredWords(std::string_view text);

struct Errors {
    std::size_t edits = 0; // substitutions, insertions and deletions
    std::size_t words = 0; // in the reference
    Errors& operator+=(const Errors& other) {
        edits += other.edits;
        words += other.words;
        return *this;
    }
    [[nodiscard]] double rate() const {
        return words == 0 ? 0.0 : static_cast<double>(edits) / static_cast<double>(words);
    }
};

[[nodiscard]] Errors wordErrors(std::string_view reference, std::string_view hypothesis);

} // namespace speech::whisper::clips
