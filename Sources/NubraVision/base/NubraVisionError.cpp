/*
 * Describes a failure with a fixed string literal, so what() needs no allocation.
 */
#include "NubraVisionError.hpp"

const char* NubraVisionError::what() const noexcept {
    switch (value_) {
    case Case::unreadable:
        return "the document cannot be read";
    case Case::encrypted:
        return "the document is locked";
    case Case::tooLarge:
        return "the document or an image in it is above the limits";
    case Case::planMismatch:
        return "the plan does not fit the document";
    case Case::renderingFailed:
        return "a page or picture could not be drawn";
    // The constructor accepts any VisionFailure, so the InternalError cases end up here.
    default:
        return "vision failure";
    }
}
