// Voice choice over voice lists made here.
#include "Voice.hpp"

#include <gtest/gtest.h>

namespace speak {
namespace {

using Engine = SynthesisVoice::Engine;

SynthesisVoice voice(const char* identifier, const char* language, int quality, std::uint32_t traits = 0) {
    return {Engine::espeak, identifier, language, quality, traits};
}

TEST(VoiceBest, ChoosesByLanguagePrefixQualityAndOrder) {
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
        const auto chosen = Voice::best(c.language, installed, fallback);
        ASSERT_TRUE(chosen) << c.language;
        EXPECT_EQ(chosen->identifier, c.chosen) << c.language;
    }
    EXPECT_FALSE(Voice::best("fr", installed, std::nullopt));
    EXPECT_FALSE(Voice::best("en", {}, std::nullopt));
}

} // namespace
} // namespace speak

namespace speak {
namespace {

// The installed engines behind one synthesiser.
class InstalledVoices : public ::testing::Test {
protected:
    static void SetUpTestSuite() { synthesizer = new Synthesizer(); }
    static void TearDownTestSuite() {
        delete synthesizer;
        synthesizer = nullptr;
    }

    static const SynthesisVoice* find(const std::string& identifier) {
        for (const auto& voice : synthesizer->speechVoices()) {
            if (voice.identifier == identifier) {
                return &voice;
            }
        }
        return nullptr;
    }

    static std::optional<SynthesisVoice> best(const char* language) {
        return Voice::best(language, synthesizer->speechVoices(), synthesizer->voiceWithLanguage("da-DK"));
    }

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
        ASSERT_NE(voice, nullptr) << c.identifier;
        EXPECT_EQ((voice->traits & Synthesizer::noveltyTrait) != 0, c.novelty) << c.identifier;
    }
    EXPECT_EQ(find("awb_time"), nullptr); // can say nothing but clock times
}

TEST(VoiceRead, StreamsBuffersUntilTheUtteranceEnds) {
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
        while (const auto buffer = stream.next()) {
            ++buffers;
            EXPECT_GT(buffer->frameLength(), 0u);
            EXPECT_EQ(buffer->format().sampleRate, c.rate);
            frames += buffer->frameLength();
        }
        EXPECT_GT(buffers, 1u) << c.text; // handed over piece by piece
        EXPECT_GT(static_cast<double>(frames) / c.rate, 0.8) << c.text;
        EXPECT_FALSE(stream.next());
    }
}

} // namespace
} // namespace speak
