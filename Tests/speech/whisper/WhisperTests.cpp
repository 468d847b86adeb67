// The multilingual model: its front end against values of the published recipe, its
// vocabulary against the model's own tokenizer, and the whole model on recorded French
// telephone prompts (asterisk-core-sounds-fr-wav, CC-BY-SA 3.0, with the transcripts that
// package's documentation lists).

#include "SpeechClips.hpp"
#include "WhisperModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

namespace speech::whisper {
namespace {

// ---- Front end ------------------------------------------------------------------------

TEST(WhisperLogMel, FilterWeightsFollowSlaneysScale) {
    // Three rows have a weight above zero; the other five are bins outside the band's triangle,
    // which must weigh nothing at all.
    struct Case {
        std::size_t mel, bin;
        double weight;
    };
    // From the recipe's reference implementation (numpy, float64).
    const Case cases[] = {
        {0, 1, 0.024862593984176087},     {0, 2, 0.0},    {10, 6, 0.0},  {26, 25, 0.022114217267094387}, {40, 60, 0.0},
        {79, 199, 0.0004487590275890572}, {79, 200, 0.0}, {5, 100, 0.0},
    };
    LogMel mel;
    for (const Case& c : cases)
        EXPECT_NEAR(mel.weight(c.mel, c.bin), c.weight, 1e-8) << "mel " << c.mel << " bin " << c.bin;
    // The scale is linear up to 1000 Hz at 200/3 Hz per mel, so 1000 / (200/3) = 15. Above that it
    // is logarithmic, with 27 mels for each factor of 6.4, which puts 6400 Hz at 15 + 27 = 42.
    EXPECT_NEAR(LogMel::toMel(1000), 15.0, 1e-12);
    EXPECT_NEAR(LogMel::toHertz(LogMel::toMel(6400)), 6400, 1e-9);
    EXPECT_NEAR(LogMel::toMel(6400), 42.0, 1e-12);
}

// Runs an empty clip, one second, and one slightly longer than a window. All three must give the
// same fixed number of values, so short input is padded and long input cut.
TEST(WhisperLogMel, SilenceIsTheFloor) {
    LogMel mel;
    for (std::size_t length : {std::size_t{0}, std::size_t{16000}, LogMel::windowSamples + 5}) {
        std::vector<float> silence(length, 0.0f);
        std::vector<float> values = mel(silence);
        ASSERT_EQ(values.size(), LogMel::mels * LogMel::frames);
        // log10(1e-10) = -10, then (x + 4) / 4.
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == -1.5f; })) << length;
    }
}

TEST(WhisperLogMel, SinesMatchTheRecipe) {
    struct Case {
        double hertz, amplitude;
        std::size_t peak; // the loudest mel band
        // The floor is 8 decades below the loudest value, and the final division by 4 turns that
        // into 2: for 1000 Hz, 1.4397 - 2 = -0.5603. The same gap holds in the other two rows.
        double atPeak, floor, firstFrame, frame100, frame101;
    };
    // One second of each sine; values of the reference implementation (numpy, float64):
    // frame 50 at the peak and 3 bands above it (down at the floor, 8 decades below the
    // loudest value), frame 2000 (padding), frame 0 (mirrored edge), frames 100 and 101
    // (the audio's end at frame 100's centre).
    const Case cases[] = {
        {1000, 0.5, 26, 1.439651664800838, -0.5603483351991603, 1.1278639629029072, 1.2951147573108968,
         0.3546656122214469},
        {440, 0.1, 11, 1.0887187654864214, -0.9112812345135675, 0.7621106673509817, 0.9434371577170939,
         0.0015675879704837303},
        {3000, 0.8, 54, 1.4161017515878158, -0.583898248412146, 1.3824706493107548, 1.325325699391401,
         0.4510824783667964},
    };
    LogMel mel;
    for (const Case& c : cases) {
        std::vector<float> sine(16000);
        for (std::size_t n = 0; n < sine.size(); ++n)
            sine[n] = static_cast<float>(c.amplitude *
                                         std::sin(2 * std::numbers::pi * c.hertz * static_cast<double>(n) / 16000));
        std::vector<float> values = mel(sine);
        // The values lie band by band, with all frames of a band next to each other.
        auto at = [&](std::size_t band, std::size_t frame) { return values[band * LogMel::frames + frame]; };
        // Frame 50 is centred half a second in, well away from both ends of the sine, so its
        // loudest band depends on the pitch alone.
        std::size_t loudest = 0;
        for (std::size_t band = 1; band < LogMel::mels; ++band)
            if (at(band, 50) > at(loudest, 50)) loudest = band;
        EXPECT_EQ(loudest, c.peak) << c.hertz;
        EXPECT_NEAR(at(c.peak, 50), c.atPeak, 1e-4) << c.hertz;
        EXPECT_NEAR(at(c.peak + 3, 50), c.floor, 1e-4) << c.hertz;
        EXPECT_NEAR(at(0, 50), c.floor, 1e-4) << c.hertz;
        EXPECT_NEAR(at(c.peak, 2000), c.floor, 1e-4) << c.hertz;
        EXPECT_NEAR(at(c.peak, 0), c.firstFrame, 1e-4) << c.hertz;
        // Frames are 160 samples apart, so frame 100 is centred on sample 16000, where the sine
        // stops. Frame 101 is centred past the end, but its window still reaches back into the
        // sine, so it lies between frame 100 and the floor.
        EXPECT_NEAR(at(c.peak, 100), c.frame100, 1e-4) << c.hertz;
        EXPECT_NEAR(at(c.peak, 101), c.frame101, 1e-4) << c.hertz;
    }
}

// ---- The model's files ------------------------------------------------------------------

std::optional<WhisperFiles> storedFiles() {
    // Looked up afresh on each call and empty when the store lacks the model. The callers turn
    // that into a failed test with a message of their own.
    return WhisperFiles::find(support::ModelStore::fromEnvironment());
}

// Loaded once, on first use, from a path set at build time. The model's initialiser calls this
// function, so the runtime is finished first and, as a static, destroyed after the model.
const support::onnx::Runtime& runtime() {
    static support::onnx::Runtime loaded(NUBRA_WHISPER_TEST_RUNTIME);
    return loaded;
}

// One model is shared by all the tests that need it, since loading it for each would be slow. It
// is loaded by the first test that asks.
const WhisperModel& model() {
    static WhisperModel loaded = [] {
        std::optional<WhisperFiles> files = storedFiles();
        // A throw here leaves the static uninitialised, so each later call tries again and each
        // test that needs the model fails with this message.
        if (!files) throw ModelFailure("the model is not in the store (NUBRA_MODELS_DIR)");
        return WhisperModel(runtime(), *files);
    }();
    return loaded;
}

// Covers what tends to break a byte-pair tokenizer: contractions, runs of spaces, digits, line
// breaks, several scripts and an emoji spread over more than one token.
TEST(WhisperTokens, EncodeAsTheModelsTokenizer) {
    struct Case {
        const char* text;
        std::vector<Token> tokens;
    };
    // The model's tokenizer.json run by the reference tokenizer library on the same texts.
    const Case cases[] = {
        {" Hello world", {2425, 1002}},
        {" Composez votre numéro d'agent suivi du dièse.",
         {6620, 541, 89, 10087, 49525, 274, 6, 559, 317, 20751, 72, 1581, 1026, 45238, 13}},
        {"Straße und Öl, Grüße aus Köln!",
         {4520, 424, 11451, 674, 9158, 75, 11, 38908, 11451, 3437, 591, 13072, 77, 0}},
        {" don't we'll I'm they've it's", {500, 380, 321, 603, 286, 478, 436, 600, 309, 311}},
        {"  double  spaces   here ", {220, 3834, 220, 7673, 220, 220, 510, 220}},
        {"numbers 12345 and 3.14", {77, 36353, 34466, 8465, 293, 805, 13, 7271}},
        {" Привет, как дела?", {38932, 11, 3014, 46157, 30}},
        {" こんにちは世界", {14384, 3225, 35752, 24486}},
        {"line\nbreak\n\n two", {1889, 198, 13225, 198, 198, 732}},
        {" émoji 🙂 test…", {1136, 3280, 4013, 7385, 247, 224, 1500, 1260}},
        {" Ærø og Øster Åby, København",
         {690, 228, 81, 6715, 5360, 690, 246, 3120, 43360, 2322, 11, 591, 6715, 1799, 71, 706, 77}},
    };
    const Tokens& tokens = model().tokens();
    for (const Case& c : cases) {
        // Both directions are checked. The ids must match the list, and their bytes must give back
        // the exact text, with doubled and trailing spaces kept.
        EXPECT_EQ(tokens.encode(c.text), c.tokens) << c.text;
        EXPECT_EQ(tokens.bytes(c.tokens), c.text);
    }
}

TEST(WhisperTokens, DecodeBytesAndSkipSpecials) {
    const Tokens& tokens = model().tokens();
    // The dereferences rely on these names being in the vocabulary; a missing one gives an empty
    // optional.
    Token start = *tokens.special("<|startoftranscript|>");
    Token french = *tokens.special("<|fr|>");
    Token time = *tokens.special("<|1.20|>");
    Token end = *tokens.special("<|endoftext|>");
    // Special tokens add no bytes, so the timestamp between the two words leaves no gap or mark in
    // the text.
    EXPECT_EQ(tokens.bytes({start, french, 2425, time, 1002, end}), " Hello world");
    // " Æ" is two tokens, the letter's two bytes split between them.
    EXPECT_EQ(tokens.bytes({690}), " \xC3");
    EXPECT_EQ(tokens.bytes({690, 228}), " Æ");
    // Ids below zero or past the vocabulary add nothing, and they do not throw.
    EXPECT_EQ(tokens.bytes({-1, 1'000'000}), "");
    // Timestamp tokens are numbered in steps of 0.02 s, so 1.20 s comes 1.20 / 0.02 = 60 places
    // after 0.00.
    EXPECT_EQ(time - *tokens.special("<|0.00|>"), 60);
}

// Feeds hand-written token lists straight to the word timing, so no audio is decoded and the
// expected times can be worked out by hand.
TEST(WhisperTokens, WordsShareTheirSegmentsTime) {
    const WhisperModel& whisper = model();
    Token first = *whisper.tokens().special("<|0.00|>");
    // Builds the timestamp token for a time. Rounding matters because a quotient such as 1.2 /
    // 0.02 may land just under 60, and truncating would then pick the token before.
    auto at = [first](double seconds) { return first + static_cast<Token>(std::lround(seconds / 0.02)); };
    // `ae` and `rest` each hold half of the bytes of " Æ", so the bytes have to be joined before
    // the word is valid text.
    const Token hello = 2425, world = 1002, ae = 690, rest = 228, r = 81, oslash = 6715, dot = 13, space = 220;
    struct Expected {
        std::string text;
        double start, end;
    };
    struct Case {
        const char* what;
        std::vector<Token> tokens;
        // The offset is added to the times, so 0.5 in a window that starts at 30 becomes 30.5. The
        // limit is where the audio ends, and no word may end after it.
        double offset, limit;
        std::vector<Expected> words;
    };
    // A segment's time is shared out by letters: "Hello" and "world" have five each, so 0 to 1
    // splits at 0.5. The cut comes before the split: 1 to 3 with a limit of 2 becomes 1 to 2 and
    // splits at 1.5, where splitting first would have given "Hello" 1 to 2 and "world" no time.
    const Case cases[] = {
        {"two segments, by characters",
         {at(0), hello, world, at(1), at(1.2), ae, rest, r, oslash, dot, at(2)},
         0,
         5,
         {{"Hello", 0, 0.5}, {"world", 0.5, 1}, {"Ærø.", 1.2, 2}}},
        {"offset by the window", {at(0.5), hello, at(1.5)}, 30, 40, {{"Hello", 30.5, 31.5}}},
        {"cut at the end of the audio", {at(1), hello, world, at(3)}, 0, 2, {{"Hello", 1, 1.5}, {"world", 1.5, 2}}},
        {"an open segment ends with the audio", {at(1), hello, world}, 0, 3, {{"Hello", 1, 2}, {"world", 2, 3}}},
        {"blank tokens make no words", {at(0), space, at(1)}, 0, 2, {}},
        {"no timestamps at all", {hello}, 0, 1, {{"Hello", 0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<Word> words = whisper.words(c.tokens, c.offset, c.limit);
        // Stops the test on a mismatch, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(words.size(), c.words.size()) << c.what;
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].text, c.words[i].text) << c.what;
            EXPECT_NEAR(words[i].start, c.words[i].start, 1e-9) << c.what << " " << words[i].text;
            EXPECT_NEAR(words[i].end, c.words[i].end, 1e-9) << c.what << " " << words[i].text;
        }
    }
}

// ---- Bad files --------------------------------------------------------------------------

TEST(WhisperModelFiles, TheFetchedListIsWhatTheModelReads) {
    // Compares the list of files to fetch with the paths the model opens, so a file added to one
    // and forgotten in the other shows up here.
    std::ifstream list(NUBRA_WHISPER_TEST_MODEL_LIST);
    ASSERT_TRUE(list) << NUBRA_WHISPER_TEST_MODEL_LIST;
    std::vector<std::string> listed;
    std::string repository, path;
    while (list >> repository) {
        // Only the first word of the comment has been read at this point, so the rest of the line
        // is thrown away, with `path` as scratch space.
        if (repository.starts_with("#")) {
            std::getline(list, path);
            continue;
        }
        // Entries are pairs of repository and path; a repository with nothing after it fails the
        // test.
        ASSERT_TRUE(list >> path);
        EXPECT_EQ(repository, WhisperFiles::repository);
        listed.push_back(path);
    }
    std::vector<std::string> read = WhisperFiles::paths();
    // Sorting makes the order irrelevant, but a path listed twice still counts as a difference.
    std::sort(listed.begin(), listed.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(listed, read);
}

// Each case starts from the good files, swaps one path for a bad one and expects the constructor
// to throw. The kind of exception tells whether the runtime or the model's own checks refused it.
TEST(WhisperModelFiles, BadFilesAreRefused) {
    std::optional<WhisperFiles> stored = storedFiles();
    ASSERT_TRUE(stored) << "the model is not in the store (NUBRA_MODELS_DIR)";
    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "whisper-bad-files";
    std::filesystem::create_directories(folder);
    std::filesystem::path notJson = folder / "not.json";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // any model reads it.
    std::ofstream(notJson) << "{\"a\": ";
    std::filesystem::path noLanguages = folder / "generation.json";
    // Well-formed JSON that lacks what is looked for. It stands in for the generation
    // configuration without languages and also for the model configuration without a shape.
    std::ofstream(noLanguages) << "{\"suppress_tokens\": [1, 2]}";
    std::filesystem::path missing = folder / "missing.json";

    struct Case {
        const char* what;
        // The three paths arrive in the order not JSON, no languages, missing. The lambdas capture
        // nothing, which is what lets them convert to a plain function pointer.
        void (*change)(WhisperFiles&, const std::filesystem::path&, const std::filesystem::path&,
                       const std::filesystem::path&);
        bool runtimeRefuses; // else a ModelFailure
    };
    // In the last row the encoder is a valid model in the wrong place. The runtime loads it
    // without complaint, so the refusal has to come from the model's own checks.
    const Case cases[] = {
        {"vocabulary missing", [](WhisperFiles& f, auto&, auto&, auto& m) { f.tokenizer = m; }, false},
        {"vocabulary not JSON", [](WhisperFiles& f, auto& n, auto&, auto&) { f.tokenizer = n; }, false},
        {"added tokens not JSON", [](WhisperFiles& f, auto& n, auto&, auto&) { f.addedTokens = n; }, false},
        {"merges missing", [](WhisperFiles& f, auto&, auto&, auto& m) { f.merges = m; }, false},
        {"configuration without shape", [](WhisperFiles& f, auto&, auto& g, auto&) { f.model = g; }, false},
        {"generation without languages", [](WhisperFiles& f, auto&, auto& g, auto&) { f.config = g; }, false},
        {"encoder not a model", [](WhisperFiles& f, auto& n, auto&, auto&) { f.encoder = n; }, true},
        {"encoder for the decoder", [](WhisperFiles& f, auto&, auto&, auto&) { f.decoder = f.encoder; }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one case's bad path does not carry over into the next.
        WhisperFiles files = *stored;
        c.change(files, notJson, noLanguages, missing);
        if (c.runtimeRefuses)
            EXPECT_THROW(WhisperModel(runtime(), files), support::onnx::RuntimeFailure) << c.what;
        else
            EXPECT_THROW(WhisperModel(runtime(), files), ModelFailure) << c.what;
    }
}

// ---- Recorded speech --------------------------------------------------------------------

const std::filesystem::path frenchSounds = "/usr/share/asterisk/sounds/fr_CA_f_June";

// Throws when the clip cannot be read, which fails the calling test with the name of the package
// to install.
std::vector<float> clip(const std::string& name) {
    std::optional<std::vector<float>> samples = clips::readWav(frenchSounds / (name + ".wav"));
    if (!samples) throw std::runtime_error("missing " + name + ": install asterisk-core-sounds-fr-wav");
    return *samples;
}

struct Clip {
    const char* name;
    const char* said;
};

// Telephone prompts (8 kHz), 2 to 30 s.
const Clip frenchClips[] = {
    {"demo-congrats",
     "Felicitation, vous avez bien installé et exécuté le projet libre Asterisk. Vous avez aussi installé quelques "
     "fichiers audios et les fichiers de configuration qui devraient vous aider à démarrer. Comme avec tout central "
     "téléphonique, vous naviguerez dans cette démonstration en appuyant sur les chiffres. Si vous utilisez un pilote "
     "de canaux Console, au lieu d'un vrai téléphone, vous pouvez utilisez les commandes Dial, Answer et Hangup pour "
     "simuler les actions d'un téléphone standard."},
    {"demo-thanks", "Au revoir. Merci d'avoir essayé le projet libre Asterisk."},
    {"conf-onlyperson", "Vous êtes présentement le seul participant dans cette conférence."},
    {"confbridge-removed", "Vous avez été retiré de cette conférence."},
    {"conf-invalid", "Ce numéro de conférence n'est pas valide. Veuillez réessayer de nouveau."},
    {"check-number-dial-again", "Veuillez vérifier le numéro et composer de nouveau."},
    {"agent-user", "Ouverture de session. Entrez votre numéro d'agent suivi du dièse."},
    {"demo-nomatch", "Désolé, il n'y a pas d'entrées pour ces mots clés."},
};

// The words' texts make up the transcript, and their times rise within the audio.
void expectWordsOf(const Transcript& transcript, double seconds, const std::string& what) {
    ASSERT_FALSE(transcript.words.empty()) << what;
    std::string joined;
    double last = 0;
    for (const Word& word : transcript.words) {
        EXPECT_FALSE(word.text.empty()) << what;
        // A space inside a word would mean that two words were merged into one time span.
        EXPECT_EQ(word.text.find(' '), std::string::npos) << what;
        EXPECT_GE(word.start, last - 1e-9) << what << ": " << word.text;
        EXPECT_GE(word.end, word.start) << what << ": " << word.text;
        EXPECT_LE(word.end, seconds + 1e-9) << what << ": " << word.text;
        // Starts are compared with starts, so a word may begin before the one ahead of it has
        // ended. The 1e-9 in these checks absorbs rounding.
        last = word.start;
        joined += (joined.empty() ? "" : " ") + word.text;
    }
    // Compared as scored words, so punctuation and spacing may differ between the word list and
    // the transcript, but no word may be lost, added or moved.
    EXPECT_EQ(clips::scoredWords(joined), clips::scoredWords(transcript.text)) << what;
}

TEST(WhisperSpeech, FrenchTelephonePromptsWithWordTimes) {
    clips::Errors total;
    for (const Clip& c : frenchClips) {
        std::vector<float> samples = clip(c.name);
        Transcript transcript = model().transcribe(samples, "fr", "");
        clips::Errors errors = clips::wordErrors(c.said, transcript.text);
        // Edits and words are summed before dividing, so long prompts weigh more than short ones.
        // 3 errors in 10 words and 5 in 90 make 8 / 100 = 0.08, not the mean of the two rates.
        total += errors;
        std::cout << c.name << " " << errors.edits << "/" << errors.words << ": " << transcript.text << "\n";
        expectWordsOf(transcript, static_cast<double>(samples.size()) / WhisperModel::sampleRate, c.name);
        // Real speech starts early and ends late in these clips: the words span most of it.
        double seconds = static_cast<double>(samples.size()) / WhisperModel::sampleRate;
        // In a 10 s clip the first word must start before 3 s and the last must end after 7 s.
        // This catches times bunched at one end, which the ordering checks would let through.
        EXPECT_LT(transcript.words.front().start, 0.3 * seconds) << c.name;
        EXPECT_GT(transcript.words.back().end, 0.7 * seconds) << c.name;
    }
    EXPECT_LT(total.rate(), 0.35) << total.edits << " errors in " << total.words << " words";
}

TEST(WhisperSpeech, LongerThanOneWindow) {
    // Two prompts and a second of silence between them: 49 s, two windows.
    std::vector<float> samples = clip("demo-congrats");
    // Index at which the second prompt will start: the first clip plus 16000 samples, one second
    // of silence. It is used again below to check the time of a word from that part.
    std::size_t second = samples.size() + 16000;
    samples.resize(second, 0.0f);
    std::vector<float> after = clip("demo-echotest");
    samples.insert(samples.end(), after.begin(), after.end());
    std::string said = std::string(frenchClips[0].said) +
                       " Vous etes sur le point d'entreprendre un test d'écho. Dans ce mode, tout ce que vous direz "
                       "vous sera répété dès que reçu. Le but de ce test est pour vous donner un exemple audible de "
                       "latence entre vous et et la machine qui exécute l'application de test d'écho. Vous pourrez "
                       "quitter le test en raccrochant ou en appuyant sur dièse.";
    Transcript transcript = model().transcribe(samples, "fr", "");
    std::cout << transcript.text << "\n";
    clips::Errors errors = clips::wordErrors(said, transcript.text);
    EXPECT_LT(errors.rate(), 0.35) << errors.edits << " errors in " << errors.words << " words";
    double seconds = static_cast<double>(samples.size()) / WhisperModel::sampleRate;
    expectWordsOf(transcript, seconds, "two windows");
    // The second prompt's words are timed in the second part.
    auto echo = std::find_if(transcript.words.begin(), transcript.words.end(), [](const Word& w) {
        // Scoring the single word removes capitals and punctuation before the comparison.
        // "machine" occurs in the second prompt's reference and not in the first's.
        return clips::scoredWords(w.text) == std::vector<std::string>{"machine"};
    });
    // The iterator may be dereferenced only if the word was found, so the test stops here
    // otherwise.
    ASSERT_NE(echo, transcript.words.end());
    // Word times must count from the start of the whole audio and not from the start of the window
    // they were decoded in.
    EXPECT_GT(echo->start, static_cast<double>(second) / WhisperModel::sampleRate);
}

TEST(WhisperSpeech, TheCallersLanguageRules) {
    std::vector<float> samples = clip("agent-user");
    // Entry 6 is "agent-user", the clip loaded above. Adding or moving entries in the list before
    // it would pair the audio with another reference.
    const char* said = frenchClips[6].said;
    // A region is ignored; English over French speech is not French.
    EXPECT_LT(clips::wordErrors(said, model().transcribe(samples, "fr-CA", "").text).rate(), 0.35);
    Transcript english = model().transcribe(samples, "en", "");
    std::cout << "en: " << english.text << "\n";
    // The language asked for has to change the output: if it were ignored, this transcript would
    // match the French reference as closely as the one above.
    EXPECT_GT(clips::wordErrors(said, english.text).rate(), 0.6) << english.text;
    // An empty code, an unknown one, one of three letters and one of a single letter are all
    // refused with an exception; none falls back to another language.
    for (const char* unknown : {"", "xx", "haw", "f"})
        EXPECT_THROW(static_cast<void>(model().transcribe(samples, unknown, "")), UnknownLanguage) << unknown;
}

TEST(WhisperSpeech, PromptHintsWords) {
    // Unhinted, the model hears "ceci" for "session" and "10" for "dièse" in some of these.
    const char* hints = "dièse, agent, session";
    const Clip hinted[] = {
        {"agent-user", "Ouverture de session. Entrez votre numéro d'agent suivi du dièse."},
        {"agent-pass", "Composez votre mot de passe suivi du dièse."},
        {"auth-incorrect", "Échec à l'ouverture de session. Composez votre mot de passe suivi du dièse."},
    };
    clips::Errors plain, helped;
    // The hinted words heard, of the 5 said.
    auto found = [](const std::string& text) {
        std::vector<std::string> heard = clips::scoredWords(text);
        // Whole scored words are counted, so "Session." matches and "sessions" does not. The
        // references hold "dièse" three times and "session" twice.
        return std::count(heard.begin(), heard.end(), "dièse") + std::count(heard.begin(), heard.end(), "session");
    };
    std::ptrdiff_t foundPlain = 0, foundHelped = 0;
    for (const Clip& c : hinted) {
        std::vector<float> samples = clip(c.name);
        std::string without = model().transcribe(samples, "fr", "").text;
        Transcript with = model().transcribe(samples, "fr", hints);
        std::cout << c.name << ": " << without << " | " << with.text << "\n";
        plain += clips::wordErrors(c.said, without);
        helped += clips::wordErrors(c.said, with.text);
        foundPlain += found(without);
        foundHelped += found(with.text);
        // The prompt is context, not text: none of it comes out on its own.
        EXPECT_EQ(with.text.find("agent, session"), std::string::npos) << with.text;
    }
    // The comparison is strict, so it also requires the run without hints to make at least one
    // error on these clips.
    EXPECT_LT(helped.edits, plain.edits);
    EXPECT_GT(foundHelped, foundPlain);
    EXPECT_GE(foundHelped, 4);

    // A prompt longer than the decoder takes keeps its end.
    std::string longHints;
    // 300 repeats of 25 characters come to 7500, with the useful hints at the very end. Keeping
    // the start of the prompt instead would drop them.
    for (int i = 0; i < 300; ++i) longHints += "conférence, participant, ";
    longHints += hints;
    std::string text = model().transcribe(clip("agent-pass"), "fr", longHints).text;
    EXPECT_LT(clips::wordErrors(hinted[1].said, text).rate(), 0.35) << text;
}

TEST(WhisperSpeech, NothingHeardInSilenceOrNoise) {
    // Over these the model, left alone, writes "you" or "Thank you.".
    std::vector<float> silence(5 * 16000, 0.0f);
    std::vector<float> faint(silence.size()), loud(silence.size());
    // A fixed seed gives the same noise on every run. The 32-bit wraparound in the next step is
    // part of the sequence, and it is well defined for unsigned numbers.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < silence.size(); ++i) {
        // Uniform noise from a fixed linear congruential sequence.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly. Dividing by 2^24 gives a value from 0 up to but not
        // including 1, and taking off 0.5 centres it on zero.
        float value = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
        // Scales the noise to within 0.0015 of zero for the faint clip and 0.15 for the loud one.
        faint[i] = value * 0.003f;
        loud[i] = value * 0.3f;
    }
    struct Case {
        const char* what;
        const std::vector<float>* samples;
    };
    // Three clips in three languages make nine transcriptions, since what gets written over
    // silence can depend on the language asked for.
    for (const Case& c : {Case{"silence", &silence}, Case{"faint noise", &faint}, Case{"loud noise", &loud}})
        for (const char* language : {"en", "fr", "de"}) {
            Transcript transcript = model().transcribe(*c.samples, language, "");
            EXPECT_EQ(transcript.text, "") << c.what << " " << language;
            EXPECT_TRUE(transcript.words.empty()) << c.what << " " << language;
        }
}

TEST(WhisperSpeech, LanguagesAreTwoLetterCodes) {
    std::vector<std::string> languages = model().languages();
    // The binary searches below need sorted input, so the order is checked first.
    EXPECT_TRUE(std::is_sorted(languages.begin(), languages.end()));
    for (const char* code : {"da", "de", "en", "es", "fr", "it", "ja", "jv", "nl", "ru", "zh"})
        EXPECT_TRUE(std::binary_search(languages.begin(), languages.end(), code)) << code;
    // Rules out longer codes such as "haw", in line with the refusal of that code by the
    // transcription test above.
    for (const std::string& code : languages) EXPECT_EQ(code.size(), 2u) << code;
    // Javanese is listed under "jv", and the code "jw" must not appear beside it.
    EXPECT_FALSE(std::binary_search(languages.begin(), languages.end(), "jw"));
}

} // namespace
} // namespace speech::whisper
