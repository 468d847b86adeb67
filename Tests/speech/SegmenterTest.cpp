#include "recognizer/Segmenter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace speech {
namespace {

// Frames of speech (1) and silence (0), pushed one by one.
std::vector<Segmenter::Event> pushAll(Segmenter& segmenter, const std::vector<float>& probabilities) {
    std::vector<Segmenter::Event> events;
    for (float p : probabilities) events.push_back(segmenter.push(p));
    return events;
}

TEST(Segmenter, SpeechBetweenPausesIsOneSegmentWithItsMargins) {
    Segmenter segmenter;
    std::vector<float> frames(20, 0.0f);
    frames.resize(50, 0.9f); // speech in frames 20..49
    frames.resize(55, 0.1f); // a short pause stays in the segment
    frames.resize(70, 0.9f); // speech in 55..69
    frames.resize(70 + Segmenter::pauseFrames, 0.0f);
    auto events = pushAll(segmenter, frames);
    EXPECT_EQ(events[20], Segmenter::Event::opened);
    EXPECT_EQ(std::count(events.begin(), events.end(), Segmenter::Event::opened), 1);
    EXPECT_EQ(events.back(), Segmenter::Event::closed);
    EXPECT_FALSE(segmenter.isOpen());
    EXPECT_EQ(segmenter.first(), 20 - Segmenter::leadFrames);
    EXPECT_EQ(segmenter.end(), 70 + Segmenter::tailFrames);
    EXPECT_EQ(segmenter.speechFirst(), 20u);
    EXPECT_EQ(segmenter.speechEnd(), 70u);
    EXPECT_EQ(segmenter.speechFrames(), 45u);
}

TEST(Segmenter, EndlessSpeechIsCutAtTheLengthLimitAndGoesOn) {
    Segmenter segmenter;
    std::vector<Segmenter::Event> events = pushAll(segmenter, std::vector<float>(3 * Segmenter::maxFrames, 0.9f));
    std::vector<std::size_t> closes;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i] == Segmenter::Event::closed) closes.push_back(i);
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(closes[0] + 1, Segmenter::maxFrames);
    // The next segment starts where the last one ended, with nothing lost or heard twice.
    EXPECT_EQ(events[closes[0] + 1], Segmenter::Event::opened);
    EXPECT_EQ(segmenter.first(), 2 * Segmenter::maxFrames);
    EXPECT_EQ(segmenter.end(), 3 * Segmenter::maxFrames);
    // Speech that only just stays above the lower threshold goes on after the cut too.
    Segmenter weak;
    std::vector<float> frames(Segmenter::maxFrames, 0.9f);
    frames.resize(Segmenter::maxFrames + 10, 0.4f);
    auto weakEvents = pushAll(weak, frames);
    EXPECT_EQ(weakEvents[Segmenter::maxFrames], Segmenter::Event::opened);
    EXPECT_EQ(weak.first(), Segmenter::maxFrames);
}

TEST(Segmenter, SegmentsNeverOverlapAndTheStreamsEndClosesTheLast) {
    Segmenter segmenter;
    std::vector<float> frames(5, 0.9f);
    frames.resize(5 + Segmenter::pauseFrames, 0.0f);
    frames.resize(frames.size() + 3, 0.9f); // speech again sooner than the lead margin
    static_cast<void>(pushAll(segmenter, frames));
    std::uint64_t firstEnd = 5 + Segmenter::tailFrames;
    ASSERT_TRUE(segmenter.isOpen());
    EXPECT_EQ(segmenter.first(), firstEnd);
    EXPECT_TRUE(segmenter.finish());
    EXPECT_FALSE(segmenter.isOpen());
    EXPECT_EQ(segmenter.end(), frames.size());
    EXPECT_FALSE(segmenter.finish());
}

} // namespace
} // namespace speech
