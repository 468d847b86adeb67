#pragma once

#include <filesystem>
#include <optional>

namespace support::onnx {

// The ONNX Runtime's shared library as the package installs it for the
// programs that use it: PREFIX/lib/nubra-speech/libonnxruntime.so.1 beside
// PREFIX/bin/PROGRAM; else in `buildFolder` (a build tree's copy), when
// given. Nothing when neither holds the file.
[[nodiscard]] std::optional<std::filesystem::path>
findRuntimeLibrary(const std::optional<std::filesystem::path>& buildFolder = std::nullopt);

} // namespace support::onnx
