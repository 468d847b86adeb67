// nubra-vision: inspects or redacts one document, standard input to
// standard output; every failure becomes one word on standard error.
#include "DocumentInspector.hpp"
#include "DocumentRedactor.hpp"
#include "InternalError.hpp"
#include "JsonCoding.hpp"
#include "NubraVisionError.hpp"
#include "OpenCvFaceDetector.hpp"
#include "RedactFrame.hpp"
#include "RedactionPlan.hpp"
#include "Support/StreamIo.hpp"
#include "TesseractRecognizer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define NUBRA_SANITIZED 1
#endif
#endif
#if !defined(NUBRA_SANITIZED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__))
#define NUBRA_SANITIZED 1
#endif
#ifndef NUBRA_SANITIZED
#define NUBRA_SANITIZED 0
#endif
#if NUBRA_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

constexpr int usageExitCode = 64;
constexpr int failureExitCode = 1;
constexpr std::string_view usage = "usage: nubra-vision inspect|inspect-on-cpu|redact";

class InputError final : public InternalErrorOf<VisionFailure::input> {
public:
    using InternalErrorOf::InternalErrorOf;
};

// The word of each failure, by its case: the program's interface (a type
// may be renamed, its word stays).
constexpr std::array<std::string_view, visionFailureCount> words{
    "unreadable",
    "encrypted",
    "too_large",
    "plan_mismatch",
    "rendering_failed",
    "internal_DecodingError",
    "internal_EncodingError",
    "internal_TextRecognitionError",
    "internal_FaceDetectionError",
    "internal_InputError",
    "internal_OutputError",
};

constexpr std::string_view wordOf(VisionFailure failure) noexcept {
    return words[static_cast<std::size_t>(failure)];
}
static_assert(wordOf(VisionFailure::tooLarge) == "too_large");
static_assert(wordOf(VisionFailure::output) == "internal_OutputError");

// Where the failure word goes: standard error as it was given. While the
// work runs, descriptor 2 itself points at /dev/null, so that no library
// under the program (libjpeg, Tesseract, ...) prints anything beside it.
int wordStream = STDERR_FILENO;

[[noreturn]] void fail(std::string_view message, int status) {
    (void)support::writeAll(wordStream, message);
    std::_Exit(status);
}

bool isOpen(int fd) noexcept {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Which of the standard descriptors were closed when the program started;
// each closed one is taken by /dev/null at once, so that no file a library
// opens can take its number (standard output becoming some file).
struct ClosedStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};

ClosedStreams holdStandardStreams() noexcept {
    ClosedStreams closed{!isOpen(STDIN_FILENO), !isOpen(STDOUT_FILENO), !isOpen(STDERR_FILENO)};
    // In rising order, so each open takes the lowest free number: fd itself.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!isOpen(fd)) {
            (void)open("/dev/null", O_RDWR);
        }
    }
    return closed;
}

// Points descriptor 2 at /dev/null and keeps the given standard error for
// the failure word. Nothing changes when that cannot be done.
void silenceLibraries() noexcept {
    const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && null >= 0 && dup2(null, STDERR_FILENO) == STDERR_FILENO) {
        wordStream = kept;
#if NUBRA_SANITIZED
        // A sanitizer's report still reaches the given standard error.
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::uintptr_t>(kept)));
#endif
    } else if (kept >= 0) {
        (void)close(kept);
    }
    if (null >= 0) {
        (void)close(null);
    }
}

// Standard error back as it was given (sanitizers report there at exit).
void restoreStandardError() noexcept {
    if (wordStream != STDERR_FILENO && dup2(wordStream, STDERR_FILENO) == STDERR_FILENO) {
#if NUBRA_SANITIZED
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::uintptr_t>(STDERR_FILENO)));
#endif
        (void)close(wordStream);
        wordStream = STDERR_FILENO;
    }
}

std::vector<std::uint8_t> readStandardInput() {
    std::string data;
    if (!support::readToEnd(STDIN_FILENO, data, std::numeric_limits<std::size_t>::max())) {
        throw InputError("standard input cannot be read");
    }
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

template <class Error>
bool isThrown(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

struct FailureWord {
    bool (*matches)(const std::exception_ptr&) noexcept;
    std::string_view word;
};

// The word of an exception from outside the subsystem (the standard
// library's, under some library call), by what was thrown, the first row
// that matches; derived types stand before their bases.
constexpr FailureWord failureWords[] = {
    {isThrown<std::bad_array_new_length>, "internal_bad_array_new_length"},
    {isThrown<std::bad_alloc>, "internal_bad_alloc"},
    {isThrown<std::length_error>, "internal_length_error"},
    {isThrown<std::out_of_range>, "internal_out_of_range"},
    {isThrown<std::invalid_argument>, "internal_invalid_argument"},
    {isThrown<std::domain_error>, "internal_domain_error"},
    {isThrown<std::logic_error>, "internal_logic_error"},
    {isThrown<std::system_error>, "internal_system_error"},
    {isThrown<std::overflow_error>, "internal_overflow_error"},
    {isThrown<std::underflow_error>, "internal_underflow_error"},
    {isThrown<std::range_error>, "internal_range_error"},
    {isThrown<std::runtime_error>, "internal_runtime_error"},
    {isThrown<std::bad_optional_access>, "internal_bad_optional_access"},
    {isThrown<std::bad_variant_access>, "internal_bad_variant_access"},
    {isThrown<std::bad_function_call>, "internal_bad_function_call"},
    {isThrown<std::exception>, "internal_exception"},
};

std::string_view failureWord(const std::exception_ptr& failure) {
    for (const FailureWord& row : failureWords) {
        if (row.matches(failure)) {
            return row.word;
        }
    }
    return "internal_unknown";
}

std::string run(std::string_view mode) {
    const std::vector<std::uint8_t> input = readStandardInput();
    if (mode == "redact") {
        auto [plan, document] = splitPlan(input);
        const std::vector<std::uint8_t> output = DocumentRedactor(std::move(document)).apply(plan);
        return std::string(output.begin(), output.end());
    }
    const DocumentInspection inspection = DocumentInspector(input).inspect(mode == "inspect-on-cpu");
    return encodeJson(inspection);
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away is a write error (EPIPE), not a signal.
    (void)std::signal(SIGPIPE, SIG_IGN);
    const ClosedStreams closed = holdStandardStreams();
    if (closed.input) {
        fail(wordOf(VisionFailure::input), failureExitCode);
    }
    if (closed.output || closed.error) {
        fail(wordOf(VisionFailure::output), failureExitCode);
    }
    if (argc != 2) {
        fail(usage, usageExitCode);
    }
    const std::string_view mode = argv[1];
    if (mode != "inspect" && mode != "inspect-on-cpu" && mode != "redact") {
        fail(usage, usageExitCode);
    }
    if (mode != "redact") {
        TesseractRecognizer::limitEngineThreads(argv);
    }
    silenceLibraries();
    std::string output;
    try {
        output = run(mode);
    } catch (const VisionError& error) {
        fail(wordOf(error.failure()), failureExitCode);
    } catch (...) {
        fail(failureWord(std::current_exception()), failureExitCode);
    }
    if (!support::writeAll(STDOUT_FILENO, output)) {
        fail(wordOf(VisionFailure::output), failureExitCode);
    }
    restoreStandardError();
    return 0;
}
