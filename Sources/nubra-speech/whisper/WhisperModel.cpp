#include "WhisperModel.hpp"

#include "Support/Utf8.hpp"

#include <nlohmann/json.hpp>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace speech::whisper {

namespace onnx = support::onnx;

namespace {

// Each timestamp token is 20 ms after the one before.
constexpr double secondsPerTimestamp = 0.02;

// The decoder sees at most 448 tokens; half of them may be written, and a prompt takes at
// most the other half less the start sequence.
constexpr std::size_t maxWritten = 224;
constexpr std::size_t maxPrompt = 223;

// At most this many tokens a second of audio besides a few to begin with (speech has
// about three words a second, some languages several tokens a word), so a decoder that
// loops on noise stops.
constexpr double tokensPerSecond = 15;
constexpr std::size_t minTokens = 16;

// A window that ends in speech goes on from its last whole segment when that ended at
// least this far in, and when at least `minRest` samples are left from there.
constexpr double minSeek = 1.0;
constexpr std::size_t minRest = 8000;

// A window is taken for silence when the model gives no speech more than `sureNoSpeech`
// probability, or more than `maxNoSpeech` and writes its tokens with a mean log-probability
// below `minMeanLogProb` (the rule and figures of the model's authors). Over recorded
// prompts, single words included, the probability stayed below 0.2; over silence, noise,
// beeps and tones it was 0.87 to 0.96, where the model writes "you", "Thank you." or loops
// on a made-up sentence, often confidently.
constexpr double sureNoSpeech = 0.8;
constexpr double maxNoSpeech = 0.6;
constexpr double minMeanLogProb = -1.0;

nlohmann::json readJson(const std::filesystem::path& path) {
    nlohmann::json parsed = nlohmann::json::parse(readModelFile(path), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw ModelFailure("not a JSON object: " + path.string());
    return parsed;
}

// A positive number of the model's configuration, at most `most`.
std::size_t count(const nlohmann::json& object, const char* key, std::size_t most = 4096) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned() || found->get<std::size_t>() == 0 ||
        found->get<std::size_t>() > most)
        throw ModelFailure(std::string("model configuration without ") + key);
    return found->get<std::size_t>();
}

std::vector<Token> tokenList(const nlohmann::json& object, const char* key) {
    std::vector<Token> out;
    auto found = object.find(key);
    if (found == object.end()) return out;
    if (!found->is_array()) throw ModelFailure(std::string("generation configuration: ") + key + " is not a list");
    for (const nlohmann::json& item : *found) {
        if (!item.is_number_integer()) throw ModelFailure(std::string("generation configuration: ") + key);
        out.push_back(item.get<Token>());
    }
    return out;
}

std::string trimmed(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

} // namespace

// ---- Files ----------------------------------------------------------------------------

const std::vector<WhisperFiles::Variant>& WhisperFiles::variants() {
    static const std::vector<Variant> list{
        {"onnx/encoder_model.onnx", "onnx/decoder_model_merged_quantized.onnx"},
        {"onnx/encoder_model.onnx", "onnx/decoder_model_merged.onnx"},
        {"onnx/encoder_model_quantized.onnx", "onnx/decoder_model_merged_quantized.onnx"},
    };
    return list;
}

namespace {
constexpr std::array<std::string_view, 5> sharedPaths{"vocab.json", "generation_config.json", "added_tokens.json",
                                                      "merges.txt", "config.json"};
} // namespace

std::vector<std::string> WhisperFiles::paths() {
    std::vector<std::string> out{std::string(variants().front().encoder), std::string(variants().front().decoder)};
    for (std::string_view path : sharedPaths) out.emplace_back(path);
    return out;
}

std::optional<WhisperFiles> WhisperFiles::find(const support::ModelStore& store) {
    std::array<std::filesystem::path, sharedPaths.size()> shared;
    for (std::size_t i = 0; i < sharedPaths.size(); ++i) {
        std::optional<std::filesystem::path> found = store.find(repository, sharedPaths[i]);
        if (!found) return std::nullopt;
        shared[i] = *found;
    }
    for (const Variant& variant : variants()) {
        std::optional<std::filesystem::path> encoder = store.find(repository, variant.encoder);
        std::optional<std::filesystem::path> decoder = store.find(repository, variant.decoder);
        if (encoder && decoder)
            return WhisperFiles{*encoder, *decoder, shared[0], shared[1], shared[2], shared[3], shared[4]};
    }
    return std::nullopt;
}

// ---- The model ------------------------------------------------------------------------

namespace {

// The encoder reads a whole 30 s window whatever the speech's length, and a segment's final
// text waits for it: two cores halve that wait where the process may run on two. The
// decoder's steps are too small to share.
int encoderThreads() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return CPU_COUNT(&cores) >= 2 ? 2 : 1;
}

} // namespace

WhisperModel::WhisperModel(const onnx::Runtime& runtime, const WhisperFiles& files)
    : runtime_(runtime), tokens_(files.tokenizer, files.addedTokens, files.merges),
      encoder_(runtime.open(files.encoder, encoderThreads())), decoder_(runtime.open(files.decoder)) {
    nlohmann::json model = readJson(files.model);
    shape_.layers = count(model, "decoder_layers");
    shape_.heads = count(model, "decoder_attention_heads");
    std::size_t width = count(model, "d_model");
    if (width % shape_.heads != 0) throw ModelFailure("model width not a multiple of its heads");
    shape_.headSize = width / shape_.heads;
    vocabularySize_ = static_cast<Token>(count(model, "vocab_size", 1 << 20));
    positions_ = count(model, "max_target_positions");
    if (positions_ < 2 * maxWritten) throw ModelFailure("decoder of fewer positions than the prompt and text need");

    names_ = onnx::mergedDecoderNames(shape_.layers);
    if (decoder_.inputCount() != names_.inputs.size()) throw ModelFailure("decoder model of another shape");
    if (encoder_.inputCount() != 1) throw ModelFailure("encoder model of another shape");

    auto special = [this](const char* name) {
        std::optional<Token> token = tokens_.special(name);
        if (!token) throw ModelFailure(std::string("vocabulary without ") + name);
        return *token;
    };
    start_ = special("<|startoftranscript|>");
    end_ = special("<|endoftext|>");
    transcribe_ = special("<|transcribe|>");
    previous_ = special("<|startofprev|>");
    noTimestamps_ = special("<|notimestamps|>");
    noSpeech_ = special("<|nocaptions|>");
    firstTime_ = special("<|0.00|>");
    if (firstTime_ <= noTimestamps_ || firstTime_ >= vocabularySize_ || end_ >= firstTime_)
        throw ModelFailure("vocabulary of another layout");

    nlohmann::json generation = readJson(files.config);
    suppress_ = tokenList(generation, "suppress_tokens");
    beginSuppress_ = tokenList(generation, "begin_suppress_tokens");
    if (auto found = generation.find("max_initial_timestamp_index");
        found != generation.end() && found->is_number_unsigned())
        maxInitialTime_ = found->get<std::size_t>();
    auto byLanguage = generation.find("lang_to_id");
    if (byLanguage == generation.end() || !byLanguage->is_object())
        throw ModelFailure("generation configuration without languages");
    for (const auto& [name, id] : byLanguage->items()) {
        // "<|de|>"; codes of three letters ("haw") have no two-letter form, and "jw" is
        // the model's name of Javanese ("jv").
        if (name.size() != 6 || !name.starts_with("<|") || !name.ends_with("|>") || !id.is_number_integer()) continue;
        std::string code = name.substr(2, 2);
        if (code == "jw") code = "jv";
        Token token = id.get<Token>();
        if (tokens_.special(name) != token) throw ModelFailure("language token unlike the vocabulary's: " + name);
        languages_.emplace_back(code, token);
    }
    if (languages_.empty()) throw ModelFailure("generation configuration without languages");
    std::sort(languages_.begin(), languages_.end());
}

std::vector<std::string> WhisperModel::languages() const {
    std::vector<std::string> out;
    for (const auto& [code, token] : languages_) out.push_back(code);
    return out;
}

WhisperModel::Decoded WhisperModel::decode(std::span<const float> window, Token language,
                                           std::string_view prompt) const {
    std::vector<float> features = logMel_(window);
    std::array<std::int64_t, 3> featureShape{1, LogMel::mels, LogMel::frames};
    onnx::Value input = runtime_.floats(features, featureShape);
    const char* encoderInput = "input_features";
    const char* encoderOutput = "last_hidden_state";
    const onnx::Value* encoderInputs[] = {&input};
    std::vector<onnx::Value> encoded =
        encoder_.run(std::span(&encoderInput, 1), encoderInputs, std::span(&encoderOutput, 1));
    const onnx::Value& hidden = encoded.front();

    std::vector<Token> sequence;
    if (std::string hint = trimmed(prompt); !hint.empty()) {
        std::vector<Token> hinted = tokens_.encode(" " + hint);
        if (hinted.size() > maxPrompt) hinted.erase(hinted.begin(), hinted.end() - maxPrompt);
        sequence.push_back(previous_);
        sequence.insert(sequence.end(), hinted.begin(), hinted.end());
    }
    sequence.insert(sequence.end(), {start_, language, transcribe_});

    std::size_t caches = 4 * shape_.layers;
    std::vector<onnx::Value> past = onnx::emptyDecoderCaches(runtime_, shape_.layers, shape_.heads, shape_.headSize);
    std::vector<const char*> inputNames = names_.inputPointers();
    std::vector<const char*> outputNames = names_.outputPointers();

    // One decoder run on `ids` after what the caches hold; the logits of the last.
    std::vector<float> logits(static_cast<std::size_t>(vocabularySize_));
    std::vector<float> afterStart(logits.size());
    auto startAt = static_cast<std::int64_t>(sequence.size() - 3);
    auto step = [&](std::span<const Token> ids, bool cached) {
        std::array<std::int64_t, 2> idsShape{1, static_cast<std::int64_t>(ids.size())};
        onnx::Value idValues = runtime_.integers(ids, idsShape);
        std::array<std::int64_t, 1> one{1};
        onnx::Value useCache = runtime_.booleans(std::span(&cached, 1), one);
        std::vector<const onnx::Value*> inputs{&idValues, &hidden};
        for (const onnx::Value& value : past) inputs.push_back(&value);
        inputs.push_back(&useCache);
        std::vector<onnx::Value> outputs = decoder_.run(inputNames, inputs, outputNames);
        std::vector<std::int64_t> shape = outputs[0].shape();
        if (shape.size() != 3 || shape[1] != static_cast<std::int64_t>(ids.size()) || shape[2] != vocabularySize_)
            throw onnx::RuntimeFailure("decoder output of another shape");
        const float* last = outputs[0].floats() + (shape[1] - 1) * shape[2];
        std::copy_n(last, logits.size(), logits.begin());
        if (!cached) std::copy_n(outputs[0].floats() + startAt * shape[2], afterStart.size(), afterStart.begin());
        // The decoder's own caches grow by the tokens given; the encoder's come from the first run.
        for (std::size_t at = 0; at < caches; ++at)
            if (at % 4 < 2 || !cached) past[at] = std::move(outputs[1 + at]);
    };

    double seconds = static_cast<double>(std::min(window.size(), LogMel::windowSamples)) / sampleRate;
    std::size_t bound = std::min({maxWritten, positions_ - sequence.size(),
                                  minTokens + static_cast<std::size_t>(std::ceil(seconds * tokensPerSecond))});
    Decoded decoded;
    std::vector<Token>& written = decoded.tokens;
    // The log of the sum of the exponentials, to turn scores into log-probabilities.
    auto normaliser = [](const std::vector<float>& scores) {
        float top = *std::max_element(scores.begin(), scores.end());
        if (!std::isfinite(top)) return static_cast<double>(top);
        double sum = 0;
        for (float value : scores) sum += std::exp(static_cast<double>(value - top));
        return top + std::log(sum);
    };
    step(sequence, false);
    decoded.noSpeech = std::exp(afterStart[static_cast<std::size_t>(noSpeech_)] - normaliser(afterStart));
    double logProbs = 0;
    std::size_t scored = 0;
    auto firstTime = static_cast<std::size_t>(firstTime_);
    while (written.size() < bound) {
        // Never the start, task, language or other control tokens, nor what the
        // configuration suppresses; not a blank or the end first.
        for (std::size_t token = static_cast<std::size_t>(end_) + 1; token < firstTime; ++token)
            logits[token] = -INFINITY;
        for (Token token : suppress_)
            if (token >= 0 && token < vocabularySize_) logits[static_cast<std::size_t>(token)] = -INFINITY;
        if (written.empty())
            for (Token token : beginSuppress_)
                if (token >= 0 && token < vocabularySize_) logits[static_cast<std::size_t>(token)] = -INFINITY;

        // Timestamps: the first token is one (within the first second); they come in
        // pairs (a segment's end, the next one's start) but for one before the end; they
        // never go back.
        auto isTime = [this](Token token) { return token >= firstTime_; };
        bool lastTime = !written.empty() && isTime(written.back());
        bool beforeLastTime = written.size() < 2 || isTime(written[written.size() - 2]);
        auto clear = [&](std::size_t from, std::size_t to) {
            std::fill(logits.begin() + static_cast<std::ptrdiff_t>(from),
                      logits.begin() + static_cast<std::ptrdiff_t>(to), -INFINITY);
        };
        if (written.empty()) {
            clear(0, firstTime);
            clear(std::min(logits.size(), firstTime + maxInitialTime_ + 1), logits.size());
        } else if (lastTime) {
            if (beforeLastTime)
                clear(firstTime, logits.size());
            else
                clear(0, static_cast<std::size_t>(end_));
        }
        auto lastWritten = std::find_if(written.rbegin(), written.rend(), isTime);
        if (lastWritten != written.rend()) {
            auto from = static_cast<std::size_t>(*lastWritten) + (lastTime && !beforeLastTime ? 0 : 1);
            clear(firstTime, std::min(from, logits.size()));
        }
        // When the timestamps together are likelier than any one text token, a timestamp.
        double normal = normaliser(logits);
        if (std::isfinite(normal)) {
            double times = 0;
            for (std::size_t token = firstTime; token < logits.size(); ++token)
                times += std::exp(static_cast<double>(logits[token]) - normal);
            double bestText =
                *std::max_element(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(firstTime));
            if (times > 0 && std::log(times) > bestText - normal) clear(0, firstTime);
        }

        auto chosen = static_cast<Token>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (!std::isfinite(logits[static_cast<std::size_t>(chosen)])) break;
        logProbs += logits[static_cast<std::size_t>(chosen)] - normaliser(logits);
        ++scored;
        if (chosen == end_) {
            decoded.ended = true;
            break;
        }
        written.push_back(chosen);
        if (written.size() < bound) step(std::span(&chosen, 1), true);
    }
    if (scored > 0) decoded.meanLogProb = logProbs / static_cast<double>(scored);
    return decoded;
}

std::vector<Word> WhisperModel::words(const std::vector<Token>& tokens, double offset, double limit) const {
    std::vector<Word> out;
    double at = 0; // the last timestamp, in seconds from the window's start
    std::vector<Token> text;
    auto flush = [&](double end) {
        std::string said = support::sanitizeUtf8(tokens_.bytes(text));
        text.clear();
        // The segment's words, each weighed by its characters.
        std::vector<std::pair<std::string, std::size_t>> parts;
        std::size_t total = 0;
        std::size_t from = 0;
        while (from < said.size()) {
            std::size_t begin = said.find_first_not_of(" \t\n\r\f\v", from);
            if (begin == std::string::npos) break;
            std::size_t stop = std::min(said.size(), said.find_first_of(" \t\n\r\f\v", begin));
            std::string part = said.substr(begin, stop - begin);
            std::size_t weight = support::decodeUtf8(part).size();
            total += weight;
            parts.emplace_back(std::move(part), weight);
            from = stop;
        }
        double start = std::min(offset + at, limit);
        double span = std::max(0.0, std::min(offset + end, limit) - start);
        std::size_t before = 0;
        for (auto& [part, weight] : parts) {
            double first = start + span * static_cast<double>(before) / static_cast<double>(total);
            before += weight;
            double last = start + span * static_cast<double>(before) / static_cast<double>(total);
            out.push_back(Word{std::move(part), first, last});
        }
    };
    for (Token token : tokens) {
        if (token >= firstTime_) {
            double time = static_cast<double>(token - firstTime_) * secondsPerTimestamp;
            if (!text.empty()) flush(time);
            at = time;
        } else if (token < end_) {
            text.push_back(token);
        }
    }
    if (!text.empty()) flush(std::max(at, limit - offset));
    return out;
}

Transcript WhisperModel::transcribe(std::span<const float> samples16k, std::string_view language,
                                    std::string_view prompt) const {
    std::string code(language.substr(0, language.find_first_of("-_")));
    std::transform(code.begin(), code.end(), code.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    auto found = std::lower_bound(languages_.begin(), languages_.end(), std::pair<std::string, Token>(code, 0));
    if (found == languages_.end() || found->first != code)
        throw UnknownLanguage("the model knows no language " + std::string(language));

    Transcript transcript;
    if (samples16k.empty()) return transcript;
    std::vector<Token> all;
    double duration = static_cast<double>(samples16k.size()) / sampleRate;
    std::size_t position = 0;
    do {
        std::span<const float> window =
            samples16k.subspan(position, std::min(LogMel::windowSamples, samples16k.size() - position));
        Decoded decoded = decode(window, found->second, prompt);
        std::vector<Token>& tokens = decoded.tokens;
        // What the model takes for no speech is what it makes up over silence and noise.
        if (decoded.noSpeech > sureNoSpeech || (decoded.noSpeech > maxNoSpeech && decoded.meanLogProb < minMeanLogProb))
            tokens.clear();
        // Where the next window starts: when the model ends on a segment's start (the
        // segment would run past the window), or was cut off, at the last segment's start;
        // else (it ends on a segment's end) after this window.
        std::size_t advance = window.size();
        bool endsOnEnd = tokens.size() >= 2 && tokens.back() >= firstTime_ && tokens[tokens.size() - 2] < end_;
        if (!endsOnEnd)
            for (std::size_t i = tokens.size(); i-- > 1;)
                if (tokens[i] >= firstTime_ && tokens[i - 1] >= firstTime_) {
                    double time = static_cast<double>(tokens[i] - firstTime_) * secondsPerTimestamp;
                    auto at = static_cast<std::size_t>(time * sampleRate);
                    if (time >= minSeek && at < window.size()) {
                        tokens.resize(i);
                        advance = samples16k.size() - (position + at) >= minRest ? at : window.size();
                    }
                    break;
                }
        double offset = static_cast<double>(position) / sampleRate;
        double limit = std::min(duration, offset + static_cast<double>(window.size()) / sampleRate);
        std::vector<Word> words = this->words(tokens, offset, limit);
        transcript.words.insert(transcript.words.end(), std::make_move_iterator(words.begin()),
                                std::make_move_iterator(words.end()));
        all.insert(all.end(), tokens.begin(), tokens.end());
        position += advance;
    } while (position < samples16k.size());
    transcript.text = trimmed(support::sanitizeUtf8(tokens_.bytes(all)));
    return transcript;
}

} // namespace speech::whisper
