#pragma once
// Inspection of one document as read from standard input: a PDF page by page
// (its own text, then what recognition finds on its rendered page), an image
// as one page.
#include "Inspection.hpp"

#include <cstdint>
#include <vector>

class VisionEngine;

class DocumentInspector {
public:
    explicit DocumentInspector(std::vector<std::uint8_t> data) noexcept : data_(std::move(data)) {}

    const std::vector<std::uint8_t>& data() const noexcept { return data_; }

    // True when "%PDF-" lies within the first 1024 bytes.
    [[nodiscard]] bool isPdf() const noexcept;

    // Over this machine's recognition engines; `avoidsNeuralEngine` pins
    // them to the CPU first.
    [[nodiscard]] DocumentInspection inspect(bool avoidsNeuralEngine) const;
    // The same over other engines; `threads` as for ImageAnalyzer.
    [[nodiscard]] DocumentInspection inspect(bool avoidsNeuralEngine, VisionEngine& engine, unsigned threads = 0) const;

private:
    std::vector<std::uint8_t> data_;
};
