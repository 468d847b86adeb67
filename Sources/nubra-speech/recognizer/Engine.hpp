#pragma once

// The recogniser behind the transcriber: it takes the stream's samples and gives results,
// provisional while a stretch of speech grows and final once it ends. The stream code
// sees only this; which model speaks the locale is the engine's business.

#include "recognizer/Locale.hpp"
#include "recognizer/Models.hpp"
#include "recognizer/Results.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace speech {

class Engine {
public:
    struct Options {
        Locale locale;                  // one of the models' locales
        std::vector<std::string> hints; // words and phrases to steer toward
        bool wordTimes = false;         // results carry the audio time of each word
    };
    // Takes each result, in order, on the thread that feeds the engine.
    using Results = std::function<void(TranscriptionResult)>;

    // The engine for `options.locale` over the loaded models. Throws
    // SpeechFailure(recognitionFailed) when no model speaks it.
    [[nodiscard]] static std::unique_ptr<Engine> open(std::shared_ptr<Models> models, Options options, Results results);

    virtual ~Engine() = default;

    // The next samples of the stream: mono floats at SegmentDecoder::sampleRate, cut
    // anywhere. `more`: further samples wait already, so provisional work can wait too.
    // Throws SpeechFailure(recognitionFailed).
    virtual void feed(std::span<const float> samples, bool more) = 0;

    // The stream has ended: the open stretch of speech gets its final result.
    virtual void finish() = 0;
};

} // namespace speech
