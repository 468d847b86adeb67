// Voice choice over voice lists made here.
#include "voices/Voice.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace speak {
namespace {

using Engine = SynthesisVoice::Engine;

// The engine is the same for all of these, so the cases turn on language, quality, traits and list
// order alone.
SynthesisVoice voice(const char* identifier, const char* language, int quality, std::uint32_t traits = 0) {
    return {Engine::espeak, identifier, language, quality, traits};
}

TEST(VoiceBest, ChoosesByLanguagePrefixQualityAndOrder) {
    // The order matters: "en-high" and "en-high-later" tie at quality 3, as do "da" and
    // "da-second" at 1, and the earlier must win. The novelty voices have the highest numbers, 9
    // and 5, so that they would win if they were not left out.
    const std::vector<SynthesisVoice> installed = {
        voice("en-low", "en-GB", 1),
        voice("en-high", "en-US", 3),
        voice("en-high-later", "en-AU", 3),
        voice("en-novel", "en-US", 9, Synthesizer::noveltyTrait),
        voice("en-other-trait", "en-IE", 2, 1u << 1),
        voice("da", "da-DK", 1),
        voice("de", "de-DE", 1),
        voice("echo", "eu", 5, Synthesizer::noveltyTrait | (1u << 3)),
        voice("da-second", "DA", 1),
    };
    // Shares its language with "da" but has its own identifier, so a result shows whether it was
    // found in the list or fell back.
    const SynthesisVoice fallback = voice("fallback", "da-DK", 0);
    struct Case {
        const char* language;
        const char* chosen;
    };
    for (const Case c : {
             Case{"en", "en-high"},                       // highest quality; the earlier of equals
             Case{"en-GB", "en-high"},                    // a region never counts
             Case{"EN-us", "en-high"},                    // nor does case
             Case{"en_IN", "en-high"}, Case{"da", "da"},  // first of two equal ones, whatever their case
             Case{"dan", "da"}, Case{"d", "da"},          // one letter: every voice starting with it
             Case{"e", "en-high"},                        // "eu" competes too, but it is a novelty voice
             Case{"eu", "fallback"},                      // only voice is a novelty voice
             Case{"fr", "fallback"}, Case{"", "en-high"}, // an empty prefix keeps every plain voice
         }) {
        // At most the first two letters count: "dan" finds "da-DK", and "en-GB" takes "en-high"
        // from en-US over "en-low", which has the exact region. For "e", the candidates are the
        // English voices and "eu"; without the novelty ones, quality 3 beats 2 and 1.
        const auto chosen = Voice::best(c.language, installed, fallback);
        ASSERT_TRUE(chosen) << c.language;
        EXPECT_EQ(chosen->identifier, c.chosen) << c.language;
    }
    // With neither a match nor a fallback the result is empty, so callers without a fallback have
    // to check it.
    EXPECT_FALSE(Voice::best("fr", installed, std::nullopt));
    EXPECT_FALSE(Voice::best("en", {}, std::nullopt));
}

// Neural voices among the classic ones, as the synthesiser lists them: the
// quality name ranks above Flite and espeak-ng, and the order decides ties.
TEST(VoiceBest, NeuralVoicesRankByTheirQualityName) {
    // Builds the quality by the sum that the store test below expects from the synthesiser: 11 for
    // x_low, 13 for medium and 14 for high, all above the 3 and 1 given to the classic voices
    // here.
    const auto neural = [](const char* identifier, const char* language, const char* quality,
                           std::uint32_t traits = 0) {
        return SynthesisVoice{Engine::piper, identifier, language,
                              Synthesizer::neuralQuality + PiperConfig::rankOf(quality), traits};
    };
    const auto flite = [](const char* identifier, int quality) {
        return SynthesisVoice{Engine::flite, identifier, "en-us", quality, 0};
    };
    struct Case {
        const char* name;
        std::vector<SynthesisVoice> installed;
        const char* language;
        const char* chosen;
    };
    // Language filters before quality ranks. Asked for "da", a neural English voice at 14 loses to
    // "gmq/da" at 1, whereas "en-US" may take the British voice because 14 beats 13 and the region
    // is ignored.
    for (const Case& c : {
             Case{"high above medium, whatever the order",
                  {neural("us-medium", "en-us", "medium"), neural("gb-high", "en-gb", "high"), flite("slt", 3)},
                  "en-US",
                  "gb-high"},
             Case{"x_low above Flite and espeak-ng",
                  {voice("en", "en", 1), flite("slt", 3), neural("tiny", "en-us", "x_low")},
                  "en",
                  "tiny"},
             Case{"the first of equal quality",
                  {neural("ljspeech", "en-us", "medium"), neural("bryce", "en-us", "medium")},
                  "en",
                  "ljspeech"},
             Case{"an unknown quality name still above Flite",
                  {flite("slt", 3), neural("odd", "en-us", "studio")},
                  "en",
                  "odd"},
             Case{"a neural voice of another language does not count",
                  {neural("us", "en-us", "high"), voice("gmq/da", "da", 1)},
                  "da",
                  "gmq/da"},
             Case{"no voice for the language: the fallback", {neural("us", "en-us", "high")}, "fi", "fallback"},
             Case{"a novelty voice is never chosen, neural or not",
                  {neural("noisy", "en-us", "high", Synthesizer::noveltyTrait),
                   voice("en+croak", "en", 1, Synthesizer::noveltyTrait)},
                  "en",
                  "fallback"},
         }) {
        const auto chosen = Voice::best(c.language, c.installed, voice("fallback", "da-DK", 0));
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(chosen->identifier, c.chosen) << c.name;
    }
}

} // namespace
} // namespace speak

namespace speak {
namespace {

// The installed engines behind one synthesiser.
class InstalledVoices : public ::testing::Test {
protected:
    // Built once for the whole suite and shared by its tests, which only read from it.
    static void SetUpTestSuite() { synthesizer = new Synthesizer(); }
    static void TearDownTestSuite() {
        delete synthesizer;
        synthesizer = nullptr;
    }

    // The result points into the list that speechVoices() gives, so it is good only as long as
    // that list lives. Null means that no voice has this identifier.
    static const SynthesisVoice* find(const std::string& identifier) {
        for (const auto& voice : synthesizer->speechVoices()) {
            if (voice.identifier == identifier) {
                return &voice;
            }
        }
        return nullptr;
    }

    // Chooses from the installed voices with the Danish one as fallback, which is why "zz" below
    // ends at "gmq/da".
    static std::optional<SynthesisVoice> best(const char* language) {
        return Voice::best(language, synthesizer->speechVoices(), synthesizer->voiceWithLanguage("da-DK"));
    }

    // Null outside the suite's set-up and tear-down, so the helpers above may be called only from
    // its tests.
    static inline Synthesizer* synthesizer = nullptr;
};

TEST_F(InstalledVoices, FliteLeadsEnglishAndEspeakSpeaksTheRest) {
    struct Case {
        const char* language;
        const char* identifier;
    };
    for (const Case c : {Case{"en", "slt"}, Case{"en-GB", "slt"}, Case{"da", "gmq/da"}, Case{"DA-dk", "gmq/da"},
                         Case{"de-AT", "gmw/de"}, Case{"zz", "gmq/da"}}) {
        const auto chosen = best(c.language);
        ASSERT_TRUE(chosen) << c.language;
        EXPECT_EQ(chosen->identifier, c.identifier) << c.language;
    }
}

TEST_F(InstalledVoices, VariantsThatImitateEffectsAreNovelties) {
    struct Case {
        const char* identifier;
        bool novelty;
    };
    for (const Case c :
         {Case{"en+whisper", true}, Case{"en+croak", true}, Case{"en+robosoft", true}, Case{"en+m1", false},
          Case{"en+f2", false}, Case{"en+klatt", false}, Case{"slt", false}, Case{"gmq/da", false}}) {
        const SynthesisVoice* voice = find(c.identifier);
        // Fatal, because the next check reads through the pointer.
        ASSERT_NE(voice, nullptr) << c.identifier;
        // Tests the one bit, so a voice may carry other traits without counting as a novelty.
        EXPECT_EQ((voice->traits & Synthesizer::noveltyTrait) != 0, c.novelty) << c.identifier;
    }
    EXPECT_EQ(find("awb_time"), nullptr); // can say nothing but clock times
}

TEST(VoiceRead, StreamsBuffersUntilTheUtteranceEnds) {
    // The voice takes over ownership of the synthesiser.
    Voice voice(std::make_unique<Synthesizer>());
    voice.warmUp();
    struct Case {
        const char* text;
        const char* language;
        double rate; // of the synthesiser's own output
    };
    for (const Case c :
         {Case{"Hello there, how are you?", "en", 16'000}, Case{"Goddag, hvordan går det?", "da", 22'050}}) {
        PcmStream stream = voice.read(c.text, c.language, std::nullopt);
        std::size_t buffers = 0;
        std::size_t frames = 0;
        // An empty result ends the utterance; a buffer without frames would not, and the check
        // below rules those out.
        while (const auto buffer = stream.next()) {
            ++buffers;
            EXPECT_GT(buffer->frameLength(), 0u);
            // Buffers keep the rate of the engine that made them, so a reader has to take it from
            // the format and not assume one rate for all languages.
            EXPECT_EQ(buffer->format().sampleRate, c.rate);
            frames += buffer->frameLength();
        }
        EXPECT_GT(buffers, 1u) << c.text; // handed over piece by piece
        // At least 0.8 s of sound: more than 12,800 frames at 16 kHz, or 17,640 at 22,050 Hz.
        EXPECT_GT(static_cast<double>(frames) / c.rate, 0.8) << c.text;
        // Asking again after the end gives nothing once more and does not block.
        EXPECT_FALSE(stream.next());
    }
}

} // namespace
} // namespace speak

namespace speak {
namespace {

// The stream between the synthesis thread and the reader holds a bounded
// number of buffers; a reader that gives up releases a waiting producer.
TEST(PcmStreamBound, ProducerWaitsWhenFullAndStopsWhenCancelled) {
    // The function gives the weight of an item. Here each counts as 1 against the limit of 2, so
    // the queue holds two numbers.
    support::HandOffQueue<int> stream(2, [](const int&) { return std::size_t{1}; });
    // Both flags are written by the producer and read by the test thread while it runs, hence
    // atomic.
    std::atomic<int> yielded{0};
    std::atomic<bool> refused{false};
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) {
            // Waits while the queue is full and returns false once the stream is cancelled, which
            // is the producer's only way out before 1000.
            if (!stream.push(i)) {
                refused = true;
                return;
            }
            // Counted only after the push was accepted, so a push that is still waiting does not
            // show.
            ++yielded;
        }
    });
    // Bounds the wait, so a producer that never gets going fails the check below instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (yielded.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Gives a producer that is not held back the time to run past two.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(yielded.load(), 2); // held: two, however far the producer wants to run
    // Numbers come out in the order they went in, and taking these two makes room for two more.
    EXPECT_EQ(stream.next(), 0);
    EXPECT_EQ(stream.next(), 1);
    // Has to come before the join: the producer may be waiting on a full queue that nobody reads
    // any more, and the join would then never return.
    stream.cancel(nullptr);
    producer.join();
    EXPECT_TRUE(refused.load());
    // Two pushes filled the queue and two reads made room for two more, so about four can have
    // been accepted.
    EXPECT_LT(yielded.load(), 6);
    // Cancelling also drops what was still queued, such as 2 and 3 if the producer had refilled
    // the queue by then.
    EXPECT_FALSE(stream.next());
}

} // namespace
} // namespace speak

namespace speak {
namespace {

namespace fs = std::filesystem;

// Neural voices as a model store holds them: listed with their language and
// quality, the preferred first, those that cannot speak left out. Nothing is
// loaded to list them, so the models here are stand-ins.
TEST(NeuralVoiceList, ListsTheStoresVoicesInTheirOrder) {
    // Needed only for the path of the runtime library, which is passed on below together with a
    // store made here.
    const auto installed = NeuralVoices::installed();
    ASSERT_TRUE(installed) << "no ONNX Runtime library";
    // The process id keeps test runs at the same time out of each other's directory.
    const fs::path store = fs::temp_directory_path() / ("speak-voices-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, since extra models would
    // change the list.
    fs::remove_all(store);
    // Writes a model file and, beside it, its configuration under the same name with ".json"
    // added. With validConfig false the JSON breaks off after its first key, so it cannot be
    // parsed.
    const auto add = [&](const std::string& path, const std::string& espeakVoice, const std::string& code,
                         const std::string& quality, bool validConfig = true) {
        const fs::path model = store / "rhasspy/piper-voices" / path;
        fs::create_directories(model.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything lists the store.
        std::ofstream(model) << "stand-in";
        std::ofstream(model.string() + ".json")
            << (validConfig ? R"({"audio":{"sample_rate":22050,"quality":")" + quality + R"("},"espeak":{"voice":")" +
                                  espeakVoice + R"("},"language":{"code":")" + code +
                                  R"("},"phoneme_id_map":{"_":[0],"^":[1],"$":[2]}})"
                            : std::string("{\"audio\":"));
    };
    // Added before ljspeech but expected after it, so the order in the list does not come from the
    // order of creation.
    add("en/en_US/bryce/medium/en_US-bryce-medium.onnx", "en-us", "en_US", "medium");
    add("en/en_US/zz/x_low/en_US-zz-x_low.onnx", "en-us", "en_US", "x_low");
    // The espeak-ng voice and the language code differ here on purpose: the list must show
    // "en-gb", made from "en_GB", and not "en-gb-x-rp".
    add("en/en_GB/cori/high/en_GB-cori-high.onnx", "en-gb-x-rp", "en_GB", "high");
    add("en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx", "en-us", "en_US", "medium");
    // The configuration is well formed, but espeak-ng has no voice of this name to go with the
    // model, so it must be left out.
    add("da/da_DK/nowhere/medium/da_DK-nowhere-medium.onnx", "zz-nowhere", "da_DK", "medium");
    // Left out because its configuration cannot be read; the other voices must still be listed.
    add("de/de_DE/broken/low/de_DE-broken-low.onnx", "de", "de_DE", "low", false);
    {
        // Lives in a block of its own, so that it is gone before the store's files are removed.
        const Synthesizer synthesizer(NeuralVoices{support::ModelStore({{store}}), installed->runtimeLibrary});
        std::vector<std::string> neural;
        for (const SynthesisVoice& voice : synthesizer.speechVoices()) {
            // The classic voices are in the same list and depend on the machine, so only the
            // neural ones are compared.
            if (voice.engine == SynthesisVoice::Engine::piper) {
                neural.push_back(voice.identifier + " " + voice.language + " " + std::to_string(voice.quality));
            }
        }
        // The list is not sorted by quality: both US medium voices at 13 stand before the British
        // one at 14. The order decides only between equals.
        const std::vector<std::string> expected = {
            "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx en-us 13",
            "en/en_US/bryce/medium/en_US-bryce-medium.onnx en-us 13",
            "en/en_GB/cori/high/en_GB-cori-high.onnx en-gb 14",
            "en/en_US/zz/x_low/en_US-zz-x_low.onnx en-us 11",
        };
        EXPECT_EQ(neural, expected);
        ASSERT_FALSE(synthesizer.speechVoices().empty());
        EXPECT_EQ(synthesizer.speechVoices().front().engine, SynthesisVoice::Engine::piper); // neural first
        const auto fallback = synthesizer.voiceWithLanguage(Voice::fallbackLanguage);
        // Quality outweighs list order here, so the British voice at 14 is chosen over ljspeech,
        // which is listed first at 13.
        EXPECT_EQ(Voice::best("en-US", synthesizer.speechVoices(), fallback)->identifier,
                  "en/en_GB/cori/high/en_GB-cori-high.onnx");
        // The one Danish model was left out above, so Danish goes to espeak-ng although neural
        // voices lead the list.
        EXPECT_EQ(Voice::best("da", synthesizer.speechVoices(), fallback)->engine, SynthesisVoice::Engine::espeak);
    }
    fs::remove_all(store);
}

} // namespace
} // namespace speak
