// nubra-speak with a neural voice pulled from the model hub into a store of
// the test's own (SPEAK_TEST_MODELS_DIR), heard back by nubra-speech; and
// stores whose voice is broken, which fall back to espeak-ng and Flite.
#include "ProgramRun.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace speak::testing {
namespace {

namespace fs = std::filesystem;

const fs::path store = SPEAK_TEST_MODELS_DIR;
const std::string voicePath = "rhasspy/piper-voices/en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx";

std::string englishInput() {
    std::string input;
    for (const auto& sentence : englishSentences) {
        input += nlohmann::json{{"text", sentence}, {"language", "en-US"}, {"marksEnd", true}}.dump() + "\n";
    }
    return input;
}

std::string reference() {
    std::string text;
    for (const auto& sentence : englishSentences) {
        text += sentence + " ";
    }
    return text;
}

// nubra-speak over `input` with `folder` as its model store.
ProgramResult speakWith(const fs::path& folder, const std::string& input) {
    ::setenv("NUBRA_MODELS_DIR", folder.c_str(), 1);
    ProgramResult run = runProgram({SPEAK_PROGRAM}, input, 120);
    ::setenv("NUBRA_MODELS_DIR", store.c_str(), 1);
    return run;
}

TEST(NeuralVoice, SpeaksWithTheHubVoiceAndIsHeardBack) {
    ASSERT_TRUE(fs::is_regular_file(store / voicePath)) << "the fixture did not pull the voice";
    const ProgramResult neural = speakWith(store, englishInput());
    ASSERT_EQ(neural.status, 0) << neural.err;
    EXPECT_EQ(neural.err, "");
    TempDir empty;
    const ProgramResult classic = speakWith(empty.path(), englishInput());
    ASSERT_EQ(classic.status, 0) << classic.err;
    EXPECT_NE(neural.out, classic.out) << "the neural voice was not used";

    const auto records = parseRecords(neural.out);
    ASSERT_TRUE(records);
    const Decoded decoded = decodePackets(*records);
    EXPECT_EQ(decoded.badPackets, static_cast<int>(englishSentences.size())); // the end marks
    EXPECT_GT(audibleSeconds(decoded.samples, 48'000), 10.0);

    const std::optional<std::string> heard = hear(SPEECH_PROGRAM, neural.out);
    ASSERT_TRUE(heard);
    const double rate = wordErrorRate(reference(), *heard);
    RecordProperty("word_error_rate", std::to_string(rate));
    std::cout << "word error rate " << rate << "\nheard: " << *heard << "\n";
    EXPECT_LE(rate, 0.1) << *heard;
}

TEST(NeuralVoice, RateScalesTheSpeakingSpeed) {
    const auto seconds = [](const std::string& rate) {
        const std::string input = R"({"text":"Hello there, the weather is fine today.","language":"en")" + rate + "}\n";
        const ProgramResult run = speakWith(store, input);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto records = parseRecords(run.out);
        return records ? audibleSeconds(decodePackets(*records).samples, 48'000) : 0.0;
    };
    const double normal = seconds("");
    EXPECT_GT(normal, 1.0);
    EXPECT_NEAR(seconds(R"(,"rate":0.5)"), normal, 0.25 * normal); // the voice's own noise varies a little
    EXPECT_LT(seconds(R"(,"rate":1.0)"), 0.7 * normal);
    EXPECT_GT(seconds(R"(,"rate":0.0)"), 1.5 * normal);
}

TEST(NeuralVoice, EmptyTextGivesOnlyTheEndMark) {
    const ProgramResult run = speakWith(store, R"({"text":"","language":"en","marksEnd":true})"
                                               "\n"
                                               R"({"text":" , . ","language":"en"})"
                                               "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (std::vector<std::uint8_t>{0, 0}));
}

// A voice that cannot be read or run is passed over: the program speaks as
// it does without any store (about the same packets: their bytes differ
// a little once the ONNX Runtime is loaded, as it changes the process's
// floating-point arithmetic).
TEST(NeuralVoice, BrokenVoicesFallBackToTheClassicEngines) {
    const std::string input = englishInput();
    TempDir empty;
    const ProgramResult classic = speakWith(empty.path(), input);
    ASSERT_EQ(classic.status, 0) << classic.err;
    const fs::path config = store / (voicePath + ".json");
    ASSERT_TRUE(fs::is_regular_file(config));
    struct Case {
        const char* name;
        std::string model;  // the model file's bytes; empty: a link to the real one
        std::string config; // the configuration's bytes; empty: a copy of the real one
    };
    for (const Case& c : {
             Case{"a model that is not ONNX", "not a model at all", ""},
             Case{"a configuration that is not JSON", "", "{\"audio\":"},
             Case{"a configuration of another kind", "", R"({"phoneme_type":"text","audio":{"sample_rate":22050}})"},
             Case{"phonemes of a voice espeak-ng lacks", "",
                  [&] {
                      std::ifstream file(config);
                      nlohmann::json document = nlohmann::json::parse(file);
                      document["espeak"]["voice"] = "zz-nowhere";
                      return document.dump();
                  }()},
         }) {
        TempDir broken;
        const fs::path model = broken.path() / voicePath;
        fs::create_directories(model.parent_path());
        if (c.model.empty()) {
            fs::create_symlink(store / voicePath, model);
        } else {
            std::ofstream(model, std::ios::binary) << c.model;
        }
        if (c.config.empty()) {
            fs::copy_file(config, model.string() + ".json");
        } else {
            std::ofstream(model.string() + ".json", std::ios::binary) << c.config;
        }
        const ProgramResult run = speakWith(broken.path(), input);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        const auto records = parseRecords(run.out);
        const auto classicRecords = parseRecords(classic.out);
        ASSERT_TRUE(records && classicRecords) << c.name;
        EXPECT_NEAR(static_cast<double>(records->size()), static_cast<double>(classicRecords->size()),
                    static_cast<double>(classicRecords->size()) / 100)
            << c.name;
        EXPECT_NEAR(audibleSeconds(decodePackets(*records).samples, 48'000),
                    audibleSeconds(decodePackets(*classicRecords).samples, 48'000), 0.1)
            << c.name;
    }
}

} // namespace
} // namespace speak::testing
