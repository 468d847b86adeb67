#pragma once
// Base of the failures that are not the document's or the plan's: failures
// of the program itself or of an outside library, each kind naming its
// VisionFailure case.
#include "NubraVisionError.hpp"

#include <string>

class InternalError : public VisionError {
public:
    explicit InternalError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// One kind of InternalError: `class DecodingError final : public
// InternalErrorOf<VisionFailure::planNotDecodable> { using ...; };`
template <VisionFailure kind>
class InternalErrorOf : public InternalError {
public:
    using InternalError::InternalError;
    [[nodiscard]] VisionFailure failure() const noexcept override { return kind; }
};
