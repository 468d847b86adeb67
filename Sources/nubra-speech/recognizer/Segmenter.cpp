/*
 * Turns one speech probability per frame into segment openings and closings, using a higher
 * threshold to open than to continue.
 */
#include "recognizer/Segmenter.hpp"

#include <algorithm>

namespace speech {

void Segmenter::close(std::uint64_t end) {
    open_ = false;
    end_ = end;
}

Segmenter::Event Segmenter::push(float probability) {
    std::uint64_t frame = frames_++;
    if (!open_) {
        // Speech cut by the length limit goes on in the next segment at once.
        bool starts = probability >= openThreshold || (capped_ && probability >= keepThreshold);
        capped_ = false;
        if (!starts) return Event::none;
        open_ = true;
        // The lead never reaches into the previous segment: opening at frame 20 gives 12, or 15 if
        // that one ended at 15.
        first_ = std::max(end_, frame >= leadFrames ? frame - leadFrames : 0);
        speech_ = 1;
        speechFirst_ = frame;
        speechEnd_ = frame + 1;
        return Event::opened;
    }
    if (probability >= keepThreshold) {
        ++speech_;
        speechEnd_ = frame + 1;
    }
    if (frames_ - first_ >= maxFrames) {
        // True only if the newest frame was speech.
        capped_ = frames_ == speechEnd_;
        close(frames_);
        return Event::closed;
    }
    if (frames_ - speechEnd_ >= pauseFrames) {
        // With speech ending at 100, this closes at frame count 110 but ends the segment at 106.
        close(std::min(frames_, speechEnd_ + tailFrames));
        return Event::closed;
    }
    return Event::none;
}

bool Segmenter::finish() {
    if (!open_) return false;
    close(std::min(frames_, speechEnd_ + pauseFrames));
    return true;
}

} // namespace speech
