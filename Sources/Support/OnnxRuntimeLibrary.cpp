/*
 * Locates the runtime's shared library by one fixed file name, first under the install prefix
 * derived from the running program's link, then in the caller's folder, without loading it.
 */
#include "OnnxRuntimeLibrary.hpp"

#include <system_error>

namespace support::onnx {

namespace fs = std::filesystem;

namespace {

constexpr const char* libraryName = "libonnxruntime.so.1";

std::optional<fs::path> fileIn(const fs::path& folder) {
    std::error_code error;
    fs::path file = folder / libraryName;
    if (fs::is_regular_file(file, error)) {
        return file;
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> findRuntimeLibrary(const std::optional<fs::path>& buildFolder) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error && program.has_parent_path()) {
        // Two parent steps turn /opt/x/bin/tool into /opt/x.
        if (auto installed = fileIn(program.parent_path().parent_path() / "lib" / "nubra-speech")) {
            return installed;
        }
    }
    if (buildFolder) {
        return fileIn(*buildFolder);
    }
    return std::nullopt;
}

} // namespace support::onnx
