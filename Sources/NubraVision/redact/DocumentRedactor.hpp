#pragma once
// Redaction of one document as read from standard input: an image comes back
// as an image of its own type (or PNG) with the plan's page painted on it, a
// PDF as a new PDF (PDFRedactor).
#include <cstdint>
#include <vector>

struct RedactionPlan;

class DocumentRedactor {
public:
    explicit DocumentRedactor(std::vector<std::uint8_t> data) noexcept : data_(std::move(data)) {}

    const std::vector<std::uint8_t>& data() const noexcept { return data_; }

    // True when "%PDF-" lies within the first 1024 bytes.
    [[nodiscard]] bool isPdf() const noexcept;

    // The redacted document bytes.
    [[nodiscard]] std::vector<std::uint8_t> apply(const RedactionPlan& plan) const;

private:
    std::vector<std::uint8_t> data_;
};
