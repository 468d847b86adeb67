#pragma once
// One document as read from standard input: tells PDFs from images and
// inspects or redacts it.
#include "Inspection.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

struct RedactionPlan;
class VisionEngine;

class DocumentRedactor {
public:
    // "%PDF-"
    static constexpr std::array<std::uint8_t, 5> pdfSignature{0x25, 0x50, 0x44, 0x46, 0x2D};
    // The signature must start and end within this many leading bytes.
    static constexpr std::size_t pdfSignatureWindow = 1024;

    explicit DocumentRedactor(std::vector<std::uint8_t> data) noexcept : data_(std::move(data)) {}

    const std::vector<std::uint8_t>& data() const noexcept { return data_; }

    // True when "%PDF-" lies within the first 1024 bytes.
    bool isPdf() const noexcept;

    DocumentInspection inspect(bool avoidsNeuralEngine) const;
    // The same over other recognition engines; `threads` as for ImageAnalyzer.
    DocumentInspection inspect(bool avoidsNeuralEngine, VisionEngine& engine, unsigned threads = 0) const;

    // The redacted document bytes.
    std::vector<std::uint8_t> apply(const RedactionPlan& plan) const;

private:
    std::vector<std::uint8_t> data_;
};
