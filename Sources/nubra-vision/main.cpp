// nubra-vision: inspects or redacts one document, standard input to
// standard output; every failure becomes one word on standard error.
#include "DocumentInspector.hpp"
#include "DocumentRedactor.hpp"
#include "InternalError.hpp"
#include "JsonCoding.hpp"
#include "NubraVisionError.hpp"
#include "RedactFrame.hpp"
#include "RedactionPlan.hpp"
#include "TesseractRecognizer.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

constexpr int usageExitCode = 64;
constexpr int failureExitCode = 1;
constexpr std::string_view usage = "usage: nubra-vision inspect|inspect-on-cpu|redact";

class InputError final : public InternalError {
public:
    using InternalError::InternalError;
    const char* typeName() const noexcept override { return "InputError"; }
};

class OutputError final : public InternalError {
public:
    using InternalError::InternalError;
    const char* typeName() const noexcept override { return "OutputError"; }
};

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

[[noreturn]] void fail(std::string_view message, int status)
{
    writeAll(STDERR_FILENO, message);
    std::_Exit(status);
}

std::vector<std::uint8_t> readStandardInput()
{
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0) {
            return data;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError("standard input cannot be read");
        }
        data.insert(data.end(), chunk, chunk + got);
    }
}

// The unqualified name of the current exception's type, e.g. "bad_alloc".
std::string currentTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "unknown";
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                           std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type->name();
    // Drop template arguments and namespaces.
    if (const auto angle = name.find('<'); angle != std::string::npos) {
        name.erase(angle);
    }
    if (const auto colon = name.rfind("::"); colon != std::string::npos) {
        name.erase(0, colon + 2);
    }
    return name;
}

std::string run(std::string_view mode)
{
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

int main(int argc, char** argv)
{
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
    std::string output;
    try {
        output = run(mode);
    } catch (const NubraVisionError& error) {
        fail(error.word(), failureExitCode);
    } catch (const InternalError& error) {
        fail(std::string("internal_") + error.typeName(), failureExitCode);
    } catch (...) {
        fail("internal_" + currentTypeName(), failureExitCode);
    }
    if (!writeAll(STDOUT_FILENO, output)) {
        fail(std::string("internal_") + OutputError("").typeName(), failureExitCode);
    }
    return 0;
}
