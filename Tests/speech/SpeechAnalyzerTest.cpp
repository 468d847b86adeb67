/*
 * Runs the analyzer from queued audio to the transcriber's results, once with the installed models
 * and once without usable ones. Audio goes into an InputQueue, analyzeSequence works through it
 * and returns the time reached, finalizeAndFinish ends the results, and the transcriber hands them
 * out. The first test fails on a machine without the models.
 */
#include "SpeechError.hpp"
#include "recognizer/RecognizerFiles.hpp"
#include "recognizer/Transcriber.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace speech {
namespace {

AudioFormat modelFormat() {
    return *AudioFormat::make(AudioFormat::Sample::float32, 16000, 1);
}

// Loads the installed models (a fraction of a second).
TEST(SpeechAnalyzer, SilenceAndQuietNoiseGiveNoResults) {
    auto files = RecognizerFiles::find();
    ASSERT_TRUE(files);
    auto models = loadModels(*files);
    DictationTranscriber transcriber(*DictationTranscriber::supportedLocale(Locale::make("en-US")),
                                     {.audioTimeRange = true});
    SpeechAnalyzer analyzer(transcriber, models);
    AnalysisContext context;
    context.contextualStrings[ContextualStringsTag::general] = {"Nubra gateway,", "  ", "--"};
    analyzer.setContext(context);

    InputQueue input;
    // 48000 samples at 16000 a second make the 3.0 seconds expected below: one second of zeros,
    // then two of a faint sine that stays within 30 steps of 32768.
    std::vector<float> quiet(48000);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = i < 16000 ? 0 : static_cast<std::int16_t>(30 * std::sin(static_cast<double>(i) * 0.3)) / 32768.0f;
    // Cut anywhere: buffers need not hold whole frames.
    EXPECT_TRUE(input.push({AudioBuffer{modelFormat(), std::vector<float>(quiet.begin(), quiet.begin() + 777)}}));
    EXPECT_TRUE(input.push({AudioBuffer{modelFormat(), std::vector<float>(quiet.begin() + 777, quiet.end())}}));
    input.finish();
    EXPECT_EQ(analyzer.analyzeSequence(input), 3.0);
    analyzer.finalizeAndFinish(3.0);
    EXPECT_FALSE(transcriber.results()->next());
}

TEST(SpeechAnalyzer, WithoutModelsThereIsNoAnalyzer) {
    DictationTranscriber transcriber(Locale::make("en-US"), {});
    // Passes only if the call throws SpeechFailure with recognitionFailed. Another type of
    // exception is not caught here and fails the test.
    auto failsToRecognize = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const SpeechFailure& failure) {
            EXPECT_EQ(failure.error(), SpeechError::recognitionFailed);
        }
    };
    failsToRecognize([&] { SpeechAnalyzer analyzer(transcriber, nullptr); });
    failsToRecognize([&] { static_cast<void>(transcriber.results()->next()); }); // the results fail with it
    RecognizerFiles broken{"/nonexistent/libonnxruntime.so.1", "/nonexistent", "tiny", "/nonexistent", "/nonexistent"};
    failsToRecognize([&] { static_cast<void>(loadModels(broken)); });
}

} // namespace
} // namespace speech
