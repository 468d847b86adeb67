#pragma once

// Where the segments of speech that the recogniser transcribes open and close, decided
// frame by frame from voice-activity probabilities. Frames are counted from the start of
// the stream; a segment covers a run of whole frames.

#include <cstddef>
#include <cstdint>

namespace speech {

class Segmenter {
public:
    static constexpr std::size_t frameSamples = 512; // 32 ms at 16 kHz

    // Speech starts at a frame this likely to be speech and goes on while frames stay above
    // the lower threshold.
    static constexpr float openThreshold = 0.5f;
    static constexpr float keepThreshold = 0.35f;
    // Frames kept before the first speech frame and after the last one.
    static constexpr std::uint64_t leadFrames = 8; // 256 ms
    static constexpr std::uint64_t tailFrames = 6; // 192 ms
    // A segment closes after this many frames without speech...
    static constexpr std::uint64_t pauseFrames = 10; // 320 ms
    // ...or once it is this long, even in the middle of speech.
    static constexpr std::uint64_t maxFrames = 937; // 29.98 s
    // A segment with fewer speech frames than this is noise, not speech.
    static constexpr std::uint64_t minSpeechFrames = 4;

    enum class Event { none, opened, closed };

    // Takes the probability of the next frame.
    [[nodiscard]] Event push(float probability);

    // Closes the open segment at the end of the stream; false when none is open.
    bool finish();

    bool isOpen() const { return open_; }
    std::uint64_t frames() const { return frames_; }

    // The open segment, or the last one closed: its first frame, one past its last frame
    // (for the open one, the frames so far), and its speech frames.
    std::uint64_t first() const { return first_; }
    std::uint64_t end() const { return open_ ? frames_ : end_; }
    std::uint64_t speechFrames() const { return speech_; }
    // The frames of the segment from its first to its last speech frame.
    std::uint64_t speechFirst() const { return speechFirst_; }
    std::uint64_t speechEnd() const { return speechEnd_; }

private:
    void close(std::uint64_t end);

    bool open_ = false;
    std::uint64_t frames_ = 0; // frames pushed
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0; // end of the last closed segment
    std::uint64_t speech_ = 0;
    std::uint64_t speechFirst_ = 0;
    std::uint64_t speechEnd_ = 0;
    bool capped_ = false; // the last segment closed at its length limit
};

} // namespace speech
