/*
 * Checks that constructing a Runtime throws RuntimeFailure when the library is absent or lacks the
 * expected entry point.
 */
#include "Support/OnnxRuntime.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OnnxRuntime, AMissingLibraryIsAFailureNotACrash) {
    using support::onnx::Runtime;
    using support::onnx::RuntimeFailure;
    EXPECT_THROW(Runtime("/nonexistent/libonnxruntime.so.1"), RuntimeFailure);
    EXPECT_THROW(Runtime("/usr/lib/x86_64-linux-gnu/libc.so.6"), RuntimeFailure); // no entry point
}

} // namespace
