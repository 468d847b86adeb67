/*
 * Puts two speech engines behind one voice list and speaks queued utterances on one worker thread.
 * The constructor fills the list before it starts the thread, and the list does not change
 * afterwards, so lookups take no lock. writeUtterance() queues a job under the mutex and wakes
 * run(), which takes jobs in order and calls speak().
 */
#include "Synthesizer.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace speak {

namespace {

// Makes tags comparable: "en_US" and "en-us" both become "en-us".
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view primaryLanguage(std::string_view tag) {
    return tag.substr(0, tag.find('-'));
}

} // namespace

Synthesizer::Synthesizer() : espeak_(EspeakEngine::make()), flite_(FliteEngine::make()) {
    if (espeak_) {
        for (const auto& entry : espeak_->voices()) {
            voices_.push_back({SynthesisVoice::Engine::espeak, entry.identifier, entry.language, 1,
                               entry.novelty ? noveltyTrait : 0u});
        }
    }
    if (flite_) {
        for (const auto& entry : flite_->voices()) {
            voices_.push_back({SynthesisVoice::Engine::flite, entry.identifier, entry.language, entry.quality, 0u});
        }
    }
    thread_ = std::thread([this] { run(); });
}

// Waits for the queue to drain: run() returns only once no jobs are left, so utterances already
// queued are still spoken.
Synthesizer::~Synthesizer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::optional<SynthesisVoice> Synthesizer::voiceWithLanguage(std::string_view tag) const {
    const std::string wanted = lower(tag);
    const auto plain = [](const SynthesisVoice& voice) { return (voice.traits & noveltyTrait) == 0; };
    for (const auto& voice : voices_) {
        if (plain(voice) && lower(voice.language) == wanted) {
            return voice;
        }
    }
    // No exact match, so the part before the first hyphen decides: "en_AU" can get the first plain
    // voice listed under "en-gb".
    for (const auto& voice : voices_) {
        // The views point into strings that live until the end of this comparison, so they must
        // not be stored.
        if (plain(voice) && primaryLanguage(lower(voice.language)) == primaryLanguage(wanted)) {
            return voice;
        }
    }
    return std::nullopt;
}

double Synthesizer::speedFactor(float rate) {
    // std::clamp would let a NaN through, so it is replaced by the normal rate first.
    const double clamped = std::isnan(rate) ? normalRate : std::clamp(static_cast<double>(rate), 0.0, 1.0);
    // A rate of 0.75 gives 4^0.25, about 1.41 times the normal speed.
    return std::pow(4.0, clamped - normalRate);
}

void Synthesizer::writeUtterance(Utterance utterance, std::function<void(PcmBuffer)> callback) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(
            [this, utterance = std::move(utterance), callback = std::move(callback)] { speak(utterance, callback); });
    }
    wake_.notify_one();
}

void Synthesizer::speak(const Utterance& utterance, const std::function<void(PcmBuffer)>& callback) {
    const double speed = speedFactor(utterance.rate.value_or(normalRate));
    AudioFormat format;
    if (utterance.voice && utterance.voice->engine == SynthesisVoice::Engine::flite && flite_) {
        flite_->speak(utterance.text, utterance.voice->identifier, speed, [&](PcmBuffer buffer) {
            // Flite's format is learnt from its buffers, for use in the closing empty one.
            format = buffer.format();
            callback(std::move(buffer));
        });
    } else if (espeak_) {
        format = espeak_->format();
        espeak_->speak(utterance.text, utterance.voice ? utterance.voice->identifier : std::string(), speed, callback);
    }
    callback(PcmBuffer(format));
}

void Synthesizer::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Woken with no jobs can only mean stopping.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs outside the lock, so that others can queue utterances while this one is spoken.
        job();
    }
}

} // namespace speak
