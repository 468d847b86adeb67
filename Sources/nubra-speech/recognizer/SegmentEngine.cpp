#include "recognizer/SegmentEngine.hpp"

#include "SpeechError.hpp"
#include "alignment/WordTimes.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

namespace speech {

namespace {

constexpr double modelRate = SegmentDecoder::sampleRate;

// A provisional result is made once the open segment holds this many frames (0.5 s) of
// speech, then again after as many more while nothing has come out...
constexpr std::uint64_t provisionalFrames = 16;
// ...and then, when a decode of it costs more, after this many times its processor time, so
// the provisional results of a long segment take at most about an eighth of a core.
constexpr double provisionalCostFactor = 8;
// Nor while the open segment has been quiet this many frames (96 ms): it may be about to
// close, and a decode begun now would hold up the final one. Once it has been quiet for its
// tail, its audio up to there is decoded at once, outside the schedule: that decode is the
// final one if the segment closes before speech comes back.
constexpr std::uint64_t quietFrames = 3;

double seconds(std::uint64_t frames) {
    return static_cast<double>(frames * Segmenter::frameSamples) / modelRate;
}

// Processor time of the process, in seconds: a model may run on helper threads too.
double processorSeconds() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

std::unique_ptr<Engine> Engine::open(std::shared_ptr<Models> models, Options options, Results results) {
    if (!models) throw recognitionFailure("no models");
    const SegmentDecoder* decoder = models->decoderFor(options.locale);
    if (!decoder) throw recognitionFailure("no model speaks " + options.locale.identifier);
    return std::make_unique<SegmentEngine>(std::move(models), *decoder, std::move(options), std::move(results));
}

SegmentEngine::SegmentEngine(std::shared_ptr<Models> models, const SegmentDecoder& decoder, Options options,
                             Results results)
    : models_(std::move(models)), decoder_(decoder),
      options_(std::move(options)), decodeOptions_{options_.locale.languageCode.value_or(""), options_.hints},
      results_(std::move(results)), provisionalEvery_(provisionalFrames) {
    frame_.reserve(Segmenter::frameSamples);
    // The aligner's model (US English) loads while the first segment is heard.
    if (options_.wordTimes && decodeOptions_.language == "en")
        alignerLoading_ = std::async(std::launch::async, [] { return PocketSphinxAligner::make(); });
}

void SegmentEngine::release(std::uint64_t from) {
    if (from <= heldFrom_) return;
    auto drop = std::min<std::uint64_t>((from - heldFrom_) * Segmenter::frameSamples, held_.size());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    heldFrom_ = from;
}

std::span<const float> SegmentEngine::audio(std::uint64_t first, std::uint64_t end, bool toTheEnd) const {
    std::size_t from = static_cast<std::size_t>((first - heldFrom_) * Segmenter::frameSamples);
    std::size_t to = toTheEnd ? held_.size() : static_cast<std::size_t>((end - heldFrom_) * Segmenter::frameSamples);
    from = std::min(from, held_.size());
    to = std::clamp(to, from, held_.size());
    return std::span(held_).subspan(from, to - from);
}

Decoded SegmentEngine::decode(std::span<const float> samples) const {
    return decoder_.decode(samples, decodeOptions_);
}

TranscriptionResult SegmentEngine::result(const Decoded& decoded, bool isFinal, std::uint64_t first,
                                          std::uint64_t end) {
    TranscriptionResult out;
    out.isFinal = isFinal;
    std::vector<std::string> words = splitWords(decoded.text);
    std::vector<std::optional<WordSpan>> spans(words.size());
    if (options_.wordTimes && !words.empty()) {
        const Segmenter& s = segmenter_;
        double offset = seconds(first);
        // Everything received so far is held from `heldFrom_` on.
        double fedSeconds = static_cast<double>(heldFrom_ * Segmenter::frameSamples + held_.size()) / modelRate;
        bool ownTimes = !decoded.words.empty();
        if (decoded.words.size() == words.size()) {
            for (std::size_t i = 0; i < words.size(); ++i)
                spans[i] = WordSpan{decoded.words[i].start + offset, decoded.words[i].end + offset};
        } else if (isFinal && !ownTimes) {
            if (alignerLoading_.valid()) aligner_ = alignerLoading_.get();
            if (aligner_) {
                spans = aligner_->align(audio(first, end, true), words);
                for (auto& span : spans)
                    if (span) span = WordSpan{span->start + offset, span->end + offset};
            }
        }
        // What was not placed (and every word of a provisional result without the model's
        // own times) shares the speech heard around it.
        double from = seconds(std::max(s.speechFirst(), first));
        double to = std::max(from, seconds(std::min(s.speechEnd(), end)));
        if (ownTimes) { // the model's words are cut otherwise than the text's: its span
            from = decoded.words.front().start + offset;
            to = std::max(from, decoded.words.back().end + offset);
        }
        fillGaps(spans, words, from, to);
        for (auto& span : spans) {
            span->start = std::clamp(span->start, 0.0, fedSeconds);
            span->end = std::clamp(span->end, span->start, fedSeconds);
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.text.push_back({" ", std::nullopt});
        TextRun run{words[i], std::nullopt};
        if (spans[i]) run.audioTimeRange = TimeRange{spans[i]->start, spans[i]->end - spans[i]->start};
        out.text.push_back(std::move(run));
    }
    return out;
}

void SegmentEngine::closeSegment() {
    const Segmenter& s = segmenter_;
    bool atEnd = s.isOpen();
    std::uint64_t first = s.first();
    std::uint64_t end = s.end();
    Decoded decoded;
    if (s.speechFrames() >= Segmenter::minSpeechFrames) {
        // The segment's audio was decoded already once its tail was heard.
        if (!atEnd && lastDecode_ && lastDecode_->first == first && lastDecode_->end == end)
            decoded = std::move(lastDecode_->decoded);
        else
            decoded = decode(audio(first, end, atEnd));
    }
    if (!decoded.text.empty() || reported_) results_(result(decoded, true, first, end));
    reported_ = false;
    lastProvisional_.clear();
    lastDecode_.reset();
    release(end);
}

void SegmentEngine::reportProvisional(std::uint64_t end, bool scheduled) {
    const Segmenter& s = segmenter_;
    double before = processorSeconds();
    Decoded decoded = decode(audio(s.first(), end, false));
    double cost = processorSeconds() - before;
    if (scheduled) {
        provisionalAt_ = end;
        // Until the first words come out, the next try is not put off by the cost.
        provisionalEvery_ =
            decoded.text.empty() && !reported_
                ? provisionalFrames
                : std::max(provisionalFrames,
                           static_cast<std::uint64_t>(std::ceil(cost * provisionalCostFactor / seconds(1))));
    }
    lastDecode_ = LastDecode{s.first(), end, decoded};
    if (decoded.text.empty() || decoded.text == lastProvisional_) return;
    lastProvisional_ = decoded.text;
    reported_ = true;
    results_(result(decoded, false, s.first(), end));
}

void SegmentEngine::feed(std::span<const float> samples, bool more) {
    Segmenter& s = segmenter_;
    held_.insert(held_.end(), samples.begin(), samples.end());
    for (float sample : samples) {
        frame_.push_back(sample);
        if (frame_.size() < Segmenter::frameSamples) continue;
        float probability = 0;
        try {
            probability = models_->voice.probability(frame_);
        } catch (const onnx::RuntimeFailure& failure) {
            throw recognitionFailure(failure.what());
        }
        frame_.clear();
        switch (s.push(probability)) {
        case Segmenter::Event::opened:
            release(s.first());
            reported_ = false;
            lastProvisional_.clear();
            provisionalAt_ = s.speechFirst();
            provisionalEvery_ = provisionalFrames;
            lastDecode_.reset();
            break;
        case Segmenter::Event::closed:
            closeSegment();
            break;
        case Segmenter::Event::none:
            if (!s.isOpen()) {
                std::uint64_t keep = s.frames() > Segmenter::leadFrames ? s.frames() - Segmenter::leadFrames : 0;
                release(std::max(keep, s.end()));
            }
            break;
        }
    }
    // While audio waits to be analysed, the open segment is not decoded again.
    if (!s.isOpen() || more) return;
    std::uint64_t quiet = s.frames() - s.speechEnd();
    std::uint64_t tailEnd = s.speechEnd() + Segmenter::tailFrames;
    if (quiet >= Segmenter::tailFrames) {
        // Its tail is in: should the segment close before speech comes back, this is the
        // audio of its final result, decoded now rather than once the pause is long enough.
        if (s.speechFrames() >= Segmenter::minSpeechFrames &&
            !(lastDecode_ && lastDecode_->first == s.first() && lastDecode_->end == tailEnd))
            reportProvisional(tailEnd, false);
    } else if (s.end() - provisionalAt_ >= provisionalEvery_ && quiet < quietFrames) {
        reportProvisional(s.end(), true);
    }
}

void SegmentEngine::finish() {
    if (!segmenter_.isOpen()) return;
    // The samples of the last, partial frame belong to the segment too.
    closeSegment();
    static_cast<void>(segmenter_.finish()); // closes it: nothing more is fed
}

} // namespace speech
