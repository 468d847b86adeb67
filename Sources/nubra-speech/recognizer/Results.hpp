#pragma once

#include <optional>
#include <string>
#include <vector>

namespace speech {

struct TimeRange {
    double start = 0;
    double duration = 0;
    [[nodiscard]] double end() const { return start + duration; }
};

// One run of a result's text, with the audio it was heard in when timings were asked for.
struct TextRun {
    std::string text;
    std::optional<TimeRange> audioTimeRange;
};

// One result of the recogniser, provisional or final.
struct TranscriptionResult {
    std::vector<TextRun> text;
    bool isFinal = false;

    [[nodiscard]] std::string plainText() const {
        std::string out;
        for (const TextRun& run : text) out += run.text;
        return out;
    }
};

} // namespace speech
