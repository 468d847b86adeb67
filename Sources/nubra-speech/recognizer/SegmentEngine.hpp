#pragma once

// The streaming recogniser over any per-segment model: voice activity cuts the stream into
// segments of speech (Segmenter); each is decoded again and again while it grows, for
// provisional results, and once more when it closes, for the final result; word times come
// from the model, else from forced alignment (English), else are shared out.

#include "recognizer/Engine.hpp"
#include "alignment/PocketSphinxAligner.hpp"
#include "recognizer/Segmenter.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace speech {

class SegmentEngine final : public Engine {
public:
    SegmentEngine(std::shared_ptr<Models> models, const SegmentDecoder& decoder, Options options, Results results);

    void feed(std::span<const float> samples, bool more) override;
    void finish() override;

private:
    void release(std::uint64_t from);
    [[nodiscard]] std::span<const float> audio(std::uint64_t first, std::uint64_t end, bool toTheEnd) const;
    [[nodiscard]] Decoded decode(std::span<const float> samples) const;
    void closeSegment();
    // Decodes the open segment up to frame `end` and reports the text when it is new; a
    // scheduled decode sets when the next one is due.
    void reportProvisional(std::uint64_t end, bool scheduled);
    [[nodiscard]] TranscriptionResult result(const Decoded& decoded, bool isFinal, std::uint64_t first,
                                             std::uint64_t end);

    std::shared_ptr<Models> models_;
    const SegmentDecoder& decoder_;
    Options options_;
    DecodeOptions decodeOptions_;
    Results results_;
    std::future<std::unique_ptr<PocketSphinxAligner>> alignerLoading_;
    std::unique_ptr<PocketSphinxAligner> aligner_;
    Segmenter segmenter_;
    std::vector<float> frame_; // the samples of the frame being filled
    std::vector<float> held_;  // audio from frame `heldFrom_` on
    std::uint64_t heldFrom_ = 0;
    bool reported_ = false; // a provisional result of the open segment went out
    std::string lastProvisional_;
    std::uint64_t provisionalAt_ = 0; // the segment's end when it was last decoded
    struct LastDecode {
        std::uint64_t first;
        std::uint64_t end;
        Decoded decoded;
    };
    std::optional<LastDecode> lastDecode_; // the open segment's last provisional decode
    std::uint64_t provisionalEvery_;
};

} // namespace speech
