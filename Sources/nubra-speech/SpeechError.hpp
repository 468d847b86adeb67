#pragma once

#include <exception>
#include <string>
#include <utility>

namespace speech {

// The program's only failure type: what went wrong, by case. main alone turns a case
// into its word and exit status. The cases are declared in this order.
enum class SpeechError {
    unsupportedSystem,
    unsupportedLanguage,
    invalidInput,
    recognitionFailed,
};

// Carries a SpeechError through the flows up to main, with a note for whoever debugs it.
class SpeechFailure : public std::exception {
public:
    explicit SpeechFailure(SpeechError error, std::string detail = {}) noexcept
        : error_(error), detail_(std::move(detail)) {}
    [[nodiscard]] SpeechError error() const noexcept { return error_; }
    const char* what() const noexcept override { return detail_.c_str(); }

private:
    SpeechError error_;
    std::string detail_;
};

// A failure inside recognition: the recogniser, its models, or reading and writing the
// standard streams.
[[nodiscard]] inline SpeechFailure recognitionFailure(std::string detail) {
    return SpeechFailure(SpeechError::recognitionFailed, std::move(detail));
}

} // namespace speech
