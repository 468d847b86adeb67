#pragma once
// The vision subsystem's failures: every way a run of nubra-vision can end
// in failure is one VisionFailure. Whatever the subsystem throws is a
// VisionError and names its case; the command line alone turns a case into
// its word and exit status.
#include <cstddef>
#include <exception>
#include <functional>

enum class VisionFailure {
    // The document or the plan: NubraVisionError.
    unreadable,
    encrypted,
    tooLarge,
    planMismatch,
    renderingFailed,
    // The program itself or a library under it: the InternalError kinds.
    planNotDecodable,       // DecodingError
    inspectionNotEncodable, // EncodingError
    textRecognition,        // TextRecognitionError
    faceDetection,          // FaceDetectionError
    input,                  // standard input closed or unreadable
    output,                 // standard output closed or unwritable
};

inline constexpr std::size_t visionFailureCount = static_cast<std::size_t>(VisionFailure::output) + 1;

class VisionError : public std::exception {
public:
    [[nodiscard]] virtual VisionFailure failure() const noexcept = 0;
};

// A failure of the document or the plan: one of the first five cases.
class NubraVisionError final : public VisionError {
public:
    using Case = VisionFailure;

    explicit NubraVisionError(Case value) noexcept : value_(value) {}

    // The five errors, ready to throw: `throw NubraVisionError::unreadable;`
    static const NubraVisionError unreadable;
    static const NubraVisionError encrypted;
    static const NubraVisionError tooLarge;
    static const NubraVisionError planMismatch;
    static const NubraVisionError renderingFailed;

    [[nodiscard]] constexpr Case value() const noexcept { return value_; }
    [[nodiscard]] VisionFailure failure() const noexcept override { return value_; }
    // A description for people reading a log; not the program's word.
    const char* what() const noexcept override;

    friend constexpr bool operator==(const NubraVisionError& a, const NubraVisionError& b) noexcept {
        return a.value_ == b.value_;
    }

private:
    Case value_;
};

inline const NubraVisionError NubraVisionError::unreadable{Case::unreadable};
inline const NubraVisionError NubraVisionError::encrypted{Case::encrypted};
inline const NubraVisionError NubraVisionError::tooLarge{Case::tooLarge};
inline const NubraVisionError NubraVisionError::planMismatch{Case::planMismatch};
inline const NubraVisionError NubraVisionError::renderingFailed{Case::renderingFailed};

template <>
struct std::hash<NubraVisionError> {
    std::size_t operator()(const NubraVisionError& error) const noexcept {
        return static_cast<std::size_t>(error.value());
    }
};
