#pragma once
// The image budget over a PDF's images, read from their dictionaries and
// headers without decoding them. Internal to the MuPDF adaptor.
typedef struct fz_context fz_context;
typedef struct pdf_document pdf_document;

enum class ImagesVerdict { fit, tooLarge, unreadable };

// Every image stream of the document against ImageBudget: its dictionary's
// size and colour space, and for JPEG and JPEG 2000 data the size its own
// header declares (the one its decoder allocates for). MuPDF may throw
// inside; no C++ object lives across its calls.
ImagesVerdict checkDocumentImages(fz_context* ctx, pdf_document* doc);
