#include "recognizer/Moonshine.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace speech {

namespace {

// At most this many tokens a second of audio (speech has about four), so a decoder that
// loops on noise stops.
constexpr double tokensPerSecond = 6.5;
constexpr std::size_t minTokens = 8;

// With hints, the best few tokens by the model's score compete with their bonus added.
constexpr std::size_t hintCandidates = 64;

// A hint that the bias starts must go on with a token at least this likely (log).
constexpr double minContinuation = -8;

// Speech that starts after a stretch of silence can make the model end before its first
// word; the first token is the end only when no other token is at least this likely (log).
constexpr double minFirstToken = -2.3; // a probability of 0.1

// The encoder takes at least this many samples (its convolutions' span).
constexpr std::size_t minSamples = 4000;

} // namespace

std::optional<Moonshine::Shape> Moonshine::shape(std::string_view size) {
    if (size == "tiny") return Shape{6, 8, 36};
    if (size == "base") return Shape{8, 8, 52};
    return std::nullopt;
}

Moonshine::Moonshine(const onnx::Runtime& runtime, const std::filesystem::path& folder, Shape shape)
    : runtime_(runtime), shape_(shape), encoder_(runtime.open(folder / "encoder_model.onnx")),
      decoder_(runtime.open(folder / "decoder_model_merged.onnx")) {
    names_ = onnx::mergedDecoderNames(shape_.layers);
    if (decoder_.inputCount() != names_.inputs.size()) throw onnx::RuntimeFailure("decoder model of another size");
}

std::vector<std::int64_t> Moonshine::transcribe(std::span<const float> audio, const Vocabulary& vocabulary,
                                                const HintBias& bias) const {
    std::vector<float> padded;
    if (audio.size() < minSamples) {
        padded.assign(audio.begin(), audio.end());
        padded.resize(minSamples, 0.0f);
        audio = padded;
    }
    std::array<std::int64_t, 2> audioShape{1, static_cast<std::int64_t>(audio.size())};
    onnx::Value samples = runtime_.floats(audio, audioShape);
    const char* encoderInput = "input_values";
    const char* encoderOutput = "last_hidden_state";
    const onnx::Value* encoderInputs[] = {&samples};
    std::vector<onnx::Value> encoded =
        encoder_.run(std::span(&encoderInput, 1), encoderInputs, std::span(&encoderOutput, 1));
    const onnx::Value& hidden = encoded.front();

    std::size_t caches = 4 * shape_.layers;
    std::vector<onnx::Value> past = onnx::emptyDecoderCaches(runtime_, shape_.layers, shape_.heads, shape_.headSize);
    std::vector<const char*> inputNames = names_.inputPointers();
    std::vector<const char*> outputNames = names_.outputPointers();

    double seconds = static_cast<double>(audio.size()) / sampleRate;
    auto maxTokens = std::max(minTokens, static_cast<std::size_t>(std::ceil(seconds * tokensPerSecond)));
    std::vector<std::int64_t> tokens;
    std::string decoded; // lower case, for the hints
    std::array<std::int64_t, 2> oneByOne{1, 1};
    std::array<std::int64_t, 1> one{1};
    auto known = static_cast<std::int64_t>(vocabulary.size());

    // One decoder step on `token` over the caches in `past`.
    auto step = [&](std::int64_t token) {
        onnx::Value ids = runtime_.integers(std::span(&token, 1), oneByOne);
        bool cached = token != Vocabulary::begin;
        onnx::Value useCache = runtime_.booleans(std::span(&cached, 1), one);
        std::vector<const onnx::Value*> inputs{&ids, &hidden};
        for (const onnx::Value& value : past) inputs.push_back(&value);
        inputs.push_back(&useCache);
        std::vector<onnx::Value> outputs = decoder_.run(inputNames, inputs, outputNames);
        std::vector<std::int64_t> logitsShape = outputs[0].shape();
        if (logitsShape.size() != 3 || logitsShape[2] < known)
            throw onnx::RuntimeFailure("decoder output of another shape");
        return outputs;
    };
    // The caches after a step: the decoder's own grows by one each step; the encoder's is
    // made by the first.
    auto keep = [&](std::vector<onnx::Value>& outputs, bool first) {
        for (std::size_t at = 0; at < caches; ++at)
            if (at % 4 < 2 || first) past[at] = std::move(outputs[1 + at]);
    };
    auto lastLogits = [&](const std::vector<onnx::Value>& outputs) {
        std::vector<std::int64_t> shape = outputs[0].shape();
        return outputs[0].floats() + (shape[1] - 1) * shape[2];
    };
    // The log of the sum of the exponentials, to turn logits into log-probabilities.
    auto normaliser = [known](const float* logits) {
        float top = *std::max_element(logits, logits + known);
        double sum = 0;
        for (std::int64_t i = 0; i < known; ++i) sum += std::exp(static_cast<double>(logits[i] - top));
        return top + std::log(sum);
    };

    std::vector<onnx::Value> outputs = step(Vocabulary::begin);
    keep(outputs, true);
    std::vector<std::int64_t> candidates(static_cast<std::size_t>(known));
    while (tokens.size() < maxTokens) {
        const float* logits = lastLogits(outputs);
        std::int64_t plain = std::max_element(logits, logits + known) - logits;
        std::int64_t chosen = plain;
        bool starting = false; // the bias, not the model, chose a token that starts a hint
        if (!bias.empty()) {
            double normal = normaliser(logits);
            for (std::int64_t i = 0; i < known; ++i) candidates[static_cast<std::size_t>(i)] = i;
            // Inside a hint every token that goes on with it competes; elsewhere the best few.
            std::size_t weighed = candidates.size();
            if (!bias.begun(decoded)) {
                weighed = hintCandidates;
                std::partial_sort(candidates.begin(), candidates.begin() + hintCandidates, candidates.end(),
                                  [logits](std::int64_t a, std::int64_t b) { return logits[a] > logits[b]; });
            }
            double best = -INFINITY;
            for (std::size_t i = 0; i < weighed; ++i) {
                std::int64_t token = candidates[i];
                double score = logits[token] - normal + bias.bonus(decoded, vocabulary.text(token));
                if (score > best) {
                    best = score;
                    chosen = token;
                }
            }
            starting = chosen != plain && !bias.begun(decoded);
        }
        if (tokens.empty() && chosen == Vocabulary::end) {
            double normal = normaliser(logits);
            std::int64_t other = -1;
            for (std::int64_t i = 0; i < known; ++i)
                if (i != Vocabulary::end && (other < 0 || logits[i] > logits[other])) other = i;
            if (other >= 0 && logits[other] - normal >= minFirstToken) chosen = other;
        }
        if (chosen == Vocabulary::end) break;
        std::vector<onnx::Value> next = step(chosen);
        if (starting) {
            // A hint started for the bias's sake must go on: the model has to find a token
            // that continues it likely enough, else the model's own choice stands.
            std::string after = decoded + HintBias::lower(vocabulary.text(chosen));
            const float* ahead = lastLogits(next);
            double normal = normaliser(ahead);
            double goesOn = -INFINITY;
            for (std::int64_t token = 0; token < known; ++token)
                if (bias.continues(after, vocabulary.text(token))) goesOn = std::max(goesOn, ahead[token] - normal);
            if (goesOn < minContinuation) {
                chosen = plain;
                if (chosen == Vocabulary::end) break;
                next = step(chosen);
            }
        }
        keep(next, false);
        outputs = std::move(next);
        tokens.push_back(chosen);
        decoded += HintBias::lower(vocabulary.text(chosen));
    }
    return tokens;
}

} // namespace speech
