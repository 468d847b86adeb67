#pragma once
// The last step of the PDF writer adaptor: the finished document written out
// by MuPDF, then once more with its objects other than streams packed into
// compressed object streams behind a compressed cross-reference stream.
#include <cstdint>
#include <optional>
#include <vector>

typedef struct fz_context fz_context;
typedef struct pdf_document pdf_document;

// The whole document as bytes of a PDF file; none when it cannot be written.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> packedDocument(fz_context* ctx, pdf_document* document);
