#pragma once

// What a speech-to-text model does for the recogniser: it turns one segment of speech into
// its text, in the language asked for and steered toward the hinted words. Moonshine
// (English) stands behind it; a multilingual model plugs in beside it.

#include <span>
#include <string>
#include <vector>

namespace speech {

struct DecodeOptions {
    std::string language;           // the chosen locale's language code ("en", "de")
    std::vector<std::string> hints; // words and phrases to steer toward; may be empty
};

// One word of a segment's text, in seconds from the segment's first sample.
struct DecodedWord {
    std::string text;
    double start = 0;
    double end = 0;
};

struct Decoded {
    std::string text;               // cased and punctuated, without trailing white space
    std::vector<DecodedWord> words; // empty when the model gives no word times
};

class SegmentDecoder {
public:
    virtual ~SegmentDecoder() = default;

    // The text of `samples` (mono floats at 16 kHz, one segment of speech). Throws
    // SpeechFailure(recognitionFailed) when the model fails.
    [[nodiscard]] virtual Decoded decode(std::span<const float> samples, const DecodeOptions& options) const = 0;

    static constexpr double sampleRate = 16000;
};

} // namespace speech
