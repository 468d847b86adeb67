/*
 * Wraps MuPDF documents and pages in owning C++ types that give page geometry, pixels and text.
 * MuPDF's exceptions are caught in plain functions that report by return value, and the methods
 * turn a failure into an empty result or a NubraVisionError. The context comes first and is shared
 * by a document and its pages; its state counts MuPDF's messages and notes refused memory.
 * Counting, loading, rendering and reading therefore follow one order: watch, the MuPDF work,
 * report. Text also passes through a recording device whose notes correct characters and boxes
 * afterwards.
 */
#include "MuPdf.hpp"

#include "GlyphNames.hpp"
#include "MuPdfImages.hpp"
#include "MuPdfMemory.hpp"
#include "NubraVisionError.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

// Every MuPDF call that may throw runs inside fz_try in a function without
// C++ objects of its own, so no destructor is skipped by MuPDF's longjmp.

namespace {

// Serves as both the warning and the error callback, so the count is the sum of the two. `user`
// points into the shared State, whose address stays the same when a MuPdfContext is copied or
// moved.
void keepMessage(void* user, const char* message) {
    auto* messages = static_cast<MuPdfContext::Messages*>(user);
    messages->last.assign(message != nullptr ? message : "");
    ++messages->count;
}

int registerHandlers(fz_context* ctx) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Loads MuPDF's page map, so that a page is found in constant time; 0 when
// it could not be loaded (lookups then walk the tree).
int loadPageTree(fz_context* ctx, fz_document* document) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        pdf_document* pdf = pdf_document_from_fz_document(ctx, document);
        // The map is sized by the page count, so a count above the number of objects is refused
        // before it can decide how much memory is taken.
        if (pdf == nullptr || pdf_count_pages(ctx, pdf) > pdf_xref_len(ctx, pdf)) {
            ok = 0;
        } else {
            pdf_load_page_tree(ctx, pdf);
        }
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Runs from a destructor, so an exception has to end here; there is no caller to report it to.
void dropPageTree(fz_context* ctx, fz_document* document) noexcept {
    fz_try(ctx) {
        pdf_drop_page_tree(ctx, pdf_document_from_fz_document(ctx, document));
    }
    fz_catch(ctx) {}
}

fz_document* openPdf(fz_context* ctx, const unsigned char* data, size_t size) {
    fz_buffer* buffer = nullptr;
    fz_stream* stream = nullptr;
    fz_document* document = nullptr;
    // These pointers change inside fz_try. Without fz_var their values would be indeterminate
    // after a longjmp, and fz_always could drop the wrong thing or nothing.
    fz_var(buffer);
    fz_var(stream);
    fz_var(document);
    fz_try(ctx) {
        // The bytes are copied, so the caller's span may go away while the document is still being
        // read.
        buffer = fz_new_buffer_from_copied_data(ctx, data, size);
        stream = fz_open_buffer(ctx, buffer);
        document = fz_open_document_with_stream(ctx, "application/pdf", stream);
    }
    fz_always(ctx) {
        // Only this function's own references are given back; an opened document holds its own to
        // the stream, and the stream to the buffer.
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        document = nullptr;
    }
    return document;
}

int isLocked(fz_context* ctx, fz_document* document) {
    // Starts locked, and a failed check also counts as locked, so a document is called open only
    // after MuPDF has said so.
    int locked = 1;
    fz_var(locked);
    fz_try(ctx) {
        // Not a pure query: a successful fz_authenticate_password also unlocks the document, which
        // later reading depends on. MuPdfDocument::open therefore asks this before it loads the
        // page map.
        locked = fz_needs_password(ctx, document) && !fz_authenticate_password(ctx, document, "");
    }
    fz_catch(ctx) {
        locked = 1;
    }
    return locked;
}

int countPages(fz_context* ctx, fz_document* document) {
    int count = -1;
    fz_var(count);
    fz_try(ctx) {
        count = fz_count_pages(ctx, document);
        // Every page is an object of its own: a claim of more pages than the
        // file has objects is false.
        pdf_document* pdf = pdf_document_from_fz_document(ctx, document);
        if (pdf != nullptr && count > pdf_xref_len(ctx, pdf)) {
            count = -1;
        }
    }
    fz_catch(ctx) {
        count = -1;
    }
    return count;
}

// The page at `index`. Found through the page map, MuPDF (1.21) keeps the
// page's dictionary once more than it ever drops, one dictionary lost for
// every page loaded; the reference is counted before and after and the
// extra one given back, only when it is exactly that one.
fz_page* loadPage(fz_context* ctx, fz_document* document, int index) {
    fz_page* page = nullptr;
    pdf_obj* object = nullptr;
    fz_var(page);
    fz_var(object);
    fz_try(ctx) {
        pdf_document* pdf = pdf_document_from_fz_document(ctx, document);
        int before = 0;
        // The map is read directly here, so it has to exist and the index has to lie inside it.
        // Otherwise `object` stays null and the page is loaded without any correction.
        if (pdf != nullptr && pdf->fwd_page_map != nullptr && index >= 0 && index < pdf->map_page_count &&
            pdf->fwd_page_map[index] > 0) {
            object = pdf_load_object(ctx, pdf, pdf->fwd_page_map[index]);
            // This count already includes the reference just taken by pdf_load_object.
            before = pdf_obj_refs(ctx, object);
        }
        page = fz_load_page(ctx, document, index);
        pdf_page* loaded = pdf_page_from_fz_page(ctx, page);
        // The loaded page rightly adds one reference; a rise of two shows the surplus one. With 2
        // before and 4 after, the drop here leaves 3, and dropping `object` in fz_always leaves 2.
        if (object != nullptr && loaded != nullptr && loaded->obj == object &&
            pdf_obj_refs(ctx, object) == before + 2) {
            pdf_drop_obj(ctx, object);
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, object);
    }
    fz_catch(ctx) {
        fz_drop_page(ctx, page);
        page = nullptr;
    }
    return page;
}

// Crop box in PDF space (clipped to the media box, as MuPDF shows it).
int pageGeometry(fz_context* ctx, pdf_page* page, fz_rect* cropBox, int* rotation) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        fz_matrix ctm;
        pdf_page_transform(ctx, page, cropBox, &ctm);
        // MuPDF puts a default size in place of an empty box; the page's own
        // box decides whether it has an area at all.
        pdf_obj* own = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(CropBox));
        // Without a CropBox array the MediaBox decides, as the crop box defaults to it. Both may
        // be inherited from a parent node of the page tree.
        if (!pdf_is_array(ctx, own)) {
            own = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox));
        }
        if (pdf_is_array(ctx, own) && fz_is_empty_rect(pdf_to_rect(ctx, own))) {
            *cropBox = fz_empty_rect;
        }
        int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
        // Adding 360 before the second remainder makes negative angles positive: -90 becomes 270
        // and 450 becomes 90. The division that follows rounds down to a quarter turn, so 100
        // counts as 90.
        rotate = ((rotate % 360) + 360) % 360;
        *rotation = (rotate / 90) * 90;
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

int renderPage(fz_context* ctx, fz_page* page, unsigned char* samples, int width, int height, int stride, float scaleX,
               float scaleY) {
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    int ok = 1;
    fz_var(pixmap);
    fz_var(device);
    fz_try(ctx) {
        // The pixmap draws straight into the caller's memory, with alpha and thus four bytes a
        // pixel. The buffer must hold `height` rows of `stride` bytes and outlive the pixmap,
        // which does not free it.
        pixmap = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), width, height, nullptr, 1, stride, samples);
        fz_clear_pixmap_with_value(ctx, pixmap, 255); // opaque white
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_page(ctx, page, device, fz_scale(scaleX, scaleY), nullptr);
        // Closing finishes pending work and can itself fail, so it belongs inside the try. MuPDF
        // warns about a device dropped unclosed, and any message counts against the page in
        // MuPdfPage::render.
        fz_close_device(ctx, device);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// What the structured text gets wrong about a glyph, noted while the page's
// text is read: the characters of a ligature that MuPDF named by its first
// letter only, and the glyph's own box where its font's ascent and descent
// are beyond belief. Plain data: it is filled inside MuPDF's callbacks.
struct GlyphRecord {
    float x, y; // origin, displayed-page space
    int ucs;    // the character MuPDF gives the glyph
    int hasBox;
    fz_rect box;
    int length; // characters of the ligature, 0 when it is none
    int text[maxLigatureLength];
};

struct RecordingDevice {
    // Has to be the first member: MuPDF hands the callbacks an fz_device pointer, and they cast it
    // back to the whole RecordingDevice.
    fz_device super;
    fz_device* target; // the structured-text device every call goes on to
    // `records` is owned by the recorder until readText hands it over; `count` entries are filled
    // out of `capacity` allocated.
    GlyphRecord* records;
    int count;
    int capacity;
};

// Ascent and descent (ems) past which a font's metrics are not believed.
constexpr float plausibleAscender = 1.5f;
constexpr float plausibleDescender = -0.8f;
constexpr float defaultAscender = 0.8f;
constexpr float defaultDescender = -0.2f;

fz_rect transformedBox(fz_matrix trm, float x0, float y0, float x1, float y1) {
    return fz_transform_rect(fz_make_rect(x0, y0, x1, y1), trm);
}

// The glyph's own box; for a glyph without ink (a space) the default ascent
// and descent over its advance.
fz_rect glyphBox(fz_context* ctx, fz_font* font, int gid, fz_matrix trm) {
    fz_rect box = fz_empty_rect;
    fz_var(box);
    // Has a try of its own so that a glyph that cannot be measured falls through to the default
    // box instead of ending the reading of the whole page.
    fz_try(ctx) {
        box = fz_bound_glyph(ctx, font, gid, trm);
    }
    fz_catch(ctx) {
        box = fz_empty_rect;
    }
    if (fz_is_empty_rect(box) || fz_is_infinite_rect(box)) {
        const float advance = fz_advance_glyph(ctx, font, gid, 0);
        box = transformedBox(trm, 0, defaultDescender, advance, defaultAscender);
    }
    return box;
}

// Notes only glyphs that need correcting: those whose name gives characters MuPDF did not, and
// those in a font with implausible metrics. The text itself is left as it is, so the target device
// still sees what the page drew.
void recordText(fz_context* ctx, RecordingDevice* dev, const fz_text* text, fz_matrix ctm) {
    for (const fz_text_span* span = text->head; span != nullptr; span = span->next) {
        // Spans in vertical writing are left wholly to MuPDF; the ascent and descent tests below
        // concern horizontal lines.
        if (span->wmode != 0) {
            continue;
        }
        const float ascender = fz_font_ascender(ctx, span->font);
        const float descender = fz_font_descender(ctx, span->font);
        const int implausible =
            !(ascender > 0 && ascender <= plausibleAscender && descender <= 0 && descender >= plausibleDescender);
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            // An item without a glyph only carries a further character of the glyph before it, so
            // it has no name or box to look at.
            if (item.gid < 0) {
                continue;
            }
            GlyphRecord record{};
            // A glyph followed by items without glyphs has its characters
            // from the document's own map already.
            if (!(i + 1 < span->len && span->items[i + 1].gid < 0)) {
                char name[64];
                fz_get_glyph_name(ctx, span->font, item.gid, name, sizeof name);
                record.length = ligatureText(name, record.text);
                // Only where MuPDF took the first component for the whole.
                if (record.length > 0 && fz_unicode_from_glyph_name(name) != item.ucs) {
                    record.length = 0;
                }
                // A glyph MuPDF found no character for, by its name.
                if (record.length == 0 && unmappedCharacter(item.ucs)) {
                    record.length = glyphNameText(name, record.text);
                }
            }
            if (record.length == 0 && !implausible) {
                continue;
            }
            // The span's matrix gives size and slant, the item its origin. textLines looks records
            // up by exact float equality, so the origin has to come out exactly as the
            // structured-text device computes it.
            fz_matrix tm = span->trm;
            tm.e = item.x;
            tm.f = item.y;
            const fz_matrix trm = fz_concat(tm, ctm);
            record.x = trm.e;
            record.y = trm.f;
            record.ucs = item.ucs;
            if (implausible) {
                record.hasBox = 1;
                record.box = glyphBox(ctx, span->font, item.gid, trm);
            }
            if (dev->count == dev->capacity) {
                // Room grows from 256 to 512, 1024 and so on. If the reallocation throws,
                // `records` and `capacity` still describe the old array, which readText then
                // frees.
                const int capacity = dev->capacity > 0 ? dev->capacity * 2 : 256;
                dev->records = fz_realloc_array(ctx, dev->records, capacity, GlyphRecord);
                dev->capacity = capacity;
            }
            dev->records[dev->count++] = record;
        }
    }
}

// Like the text callbacks after it, records first and then passes the same arguments on, so the
// structured text is built as if the recorder were not there.
void recordFill(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* colorspace,
                const float* color, float alpha, fz_color_params params) {
    auto* self = reinterpret_cast<RecordingDevice*>(dev);
    recordText(ctx, self, text, ctm);
    fz_fill_text(ctx, self->target, text, ctm, colorspace, color, alpha, params);
}

void recordStroke(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                  fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params) {
    auto* self = reinterpret_cast<RecordingDevice*>(dev);
    recordText(ctx, self, text, ctm);
    fz_stroke_text(ctx, self->target, text, stroke, ctm, colorspace, color, alpha, params);
}

void recordClip(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    auto* self = reinterpret_cast<RecordingDevice*>(dev);
    recordText(ctx, self, text, ctm);
    fz_clip_text(ctx, self->target, text, ctm, scissor);
}

void recordClipStroke(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor) {
    auto* self = reinterpret_cast<RecordingDevice*>(dev);
    recordText(ctx, self, text, ctm);
    fz_clip_stroke_text(ctx, self->target, text, stroke, ctm, scissor);
}

// Text drawn invisibly arrives here, such as the recognised text laid over a scanned page, and it
// needs the same corrections as visible text.
void recordIgnore(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    auto* self = reinterpret_cast<RecordingDevice*>(dev);
    recordText(ctx, self, text, ctm);
    fz_ignore_text(ctx, self->target, text, ctm);
}

// Closing the recorder has to close the target too, because readText closes only the recorder and
// the target finishes its text on closing.
void recordClose(fz_context* ctx, fz_device* dev) {
    fz_close_device(ctx, reinterpret_cast<RecordingDevice*>(dev)->target);
}

// The page's structured text, and the glyph records (the caller frees them
// with fz_free). Null when the text cannot be read.
fz_stext_page* readText(fz_context* ctx, fz_page* page, GlyphRecord** records, int* count) {
    fz_stext_page* text = nullptr;
    fz_device* target = nullptr;
    RecordingDevice* recorder = nullptr;
    fz_var(text);
    fz_var(target);
    fz_var(recorder);
    *records = nullptr;
    *count = 0;
    fz_try(ctx) {
        fz_stext_options options{};
        options.flags = 0; // ligatures expanded, whitespace normalised, spaces inferred
        text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        target = fz_new_stext_device(ctx, text, &options);
        recorder = fz_new_derived_device(ctx, RecordingDevice);
        recorder->target = target;
        // Whatever the text device does without (images) is not decoded.
        recorder->super.hints = target->hints;
        // Only the text calls and the close are passed on. MuPDF skips a drawing call whose
        // callback is not set, so paths and images stop at the recorder.
        recorder->super.fill_text = recordFill;
        recorder->super.stroke_text = recordStroke;
        recorder->super.clip_text = recordClip;
        recorder->super.clip_stroke_text = recordClipStroke;
        recorder->super.ignore_text = recordIgnore;
        recorder->super.close_device = recordClose;
        fz_run_page(ctx, page, &recorder->super, fz_identity, nullptr);
        fz_close_device(ctx, &recorder->super);
        *records = recorder->records;
        *count = recorder->count;
        // The array now belongs to the caller; without this line fz_always would free it and leave
        // *records dangling.
        recorder->records = nullptr;
    }
    fz_always(ctx) {
        // The recorder does not own its target, so both are dropped here. The check is needed
        // because its fields are read, and it is null when an earlier step threw.
        if (recorder != nullptr) {
            fz_free(ctx, recorder->records);
            fz_drop_device(ctx, &recorder->super);
        }
        fz_drop_device(ctx, target);
    }
    fz_catch(ctx) {
        fz_drop_stext_page(ctx, text);
        text = nullptr;
        fz_free(ctx, *records);
        *records = nullptr;
        *count = 0;
    }
    return text;
}

int annotationCount(fz_context* ctx, pdf_page* page) {
    int count = 0;
    fz_var(count);
    fz_try(ctx) {
        pdf_obj* annotations = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
        const int length = pdf_array_len(ctx, annotations);
        for (int i = 0; i < length; ++i) {
            // Only dictionaries count, so null entries and references to nothing are passed over.
            // A page without an Annots array has length 0.
            if (pdf_is_dict(ctx, pdf_array_get(ctx, annotations, i))) {
                ++count;
            }
        }
    }
    fz_catch(ctx) {
        count = 0;
    }
    return count;
}

} // namespace

// ---------------------------------------------------------------- context

MuPdfContext::State::~State() {
    // The context is dropped in the body, before the members are destroyed, because its allocator
    // and callbacks still use `memory` and `messages` while it is freed.
    if (context != nullptr) {
        fz_drop_context(context);
    }
}

MuPdfContext::MuPdfContext(std::size_t documentBytes) : state_(std::make_shared<State>()) {
    // The budget grows with the document but has a ceiling: a document half the size of
    // memoryLimit gives twice memoryLimit, and from four times its size on the budget stays at
    // nine times memoryLimit.
    state_->memory.limit = memoryLimit + 2 * std::min(documentBytes, memoryLimit * 4);
    // MuPDF copies this struct, so it may be a local; the pointer to the budget inside it has to
    // last as long as the context, which is why the budget lives in State.
    fz_alloc_context allocator{&state_->memory, budgetMalloc, budgetRealloc, budgetFree};
    state_->context = fz_new_context(&allocator, nullptr, FZ_STORE_DEFAULT);
    if (state_->context == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    fz_set_warning_callback(state_->context, keepMessage, &state_->messages);
    fz_set_error_callback(state_->context, keepMessage, &state_->messages);
    // `state_` is already constructed, so throwing from here still releases the context through
    // ~State.
    if (!registerHandlers(state_->context)) {
        throw NubraVisionError::renderingFailed;
    }
}

// Starts a measured stretch. Flushing comes before the reset so that repeats left over from
// earlier work are not charged to the next call.
void MuPdfContext::watch() const noexcept {
    // A warning repeated is only counted by MuPDF until it is flushed.
    fz_flush_warnings(state_->context);
    state_->messages.count = 0;
    state_->memory.denied = false;
}

MuPdfContext::Report MuPdfContext::report() const noexcept {
    // Flushed once more so that repeated warnings still held back by MuPDF are in the count.
    fz_flush_warnings(state_->context);
    return Report{state_->messages.count, state_->memory.denied};
}

// Only the last document asked about is remembered, in state shared by all copies of the context.
// Alternating between two documents therefore makes every look a first one.
bool MuPdfContext::firstLookAt(const fz_document* document) const noexcept {
    if (state_->looked == document) {
        return false;
    }
    state_->looked = document;
    return true;
}

// ---------------------------------------------------------------- document

MuPdfDocument::MuPdfDocument(MuPdfContext context, fz_document* document, bool pageTree)
    : context_(std::move(context)), document_(document), pageTree_(pageTree) {}

// The context is copied, not moved, so the emptied object still has a valid one; only the document
// and its page map change hands.
MuPdfDocument::MuPdfDocument(MuPdfDocument&& other) noexcept
    : context_(other.context_), document_(std::exchange(other.document_, nullptr)),
      pageTree_(std::exchange(other.pageTree_, false)) {}

// Swapping leaves the old document in `other` together with the context it was made with, and the
// destructor of `other` releases it there.
MuPdfDocument& MuPdfDocument::operator=(MuPdfDocument&& other) noexcept {
    if (this != &other) {
        std::swap(context_, other.context_);
        std::swap(document_, other.document_);
        std::swap(pageTree_, other.pageTree_);
    }
    return *this;
}

MuPdfDocument::~MuPdfDocument() {
    if (document_ != nullptr) {
        // The page map hangs on the document, so it goes first. `context_` is a member and
        // outlives both drops.
        if (pageTree_) {
            dropPageTree(context_.raw(), document_);
        }
        fz_drop_document(context_.raw(), document_);
    }
}

// Nothing is returned only when MuPDF cannot open the bytes. A locked document is still returned,
// so that the caller can tell it from a broken one through isLocked.
std::optional<MuPdfDocument> MuPdfDocument::open(const MuPdfContext& context, std::span<const std::uint8_t> bytes) {
    fz_document* document = openPdf(context.raw(), bytes.data(), bytes.size());
    if (document == nullptr) {
        return std::nullopt;
    }
    // The page map is made before the pages are counted or loaded; a locked
    // document has none.
    const bool pageTree = !::isLocked(context.raw(), document) && loadPageTree(context.raw(), document);
    return MuPdfDocument(context, document, pageTree);
}

bool MuPdfDocument::isLocked() const {
    return ::isLocked(context_.raw(), document_) != 0;
}

// A count obtained with any warning or error is not believed and becomes -1, the same answer as a
// failed count.
int MuPdfDocument::pageCount() const {
    context_.watch();
    const int count = countPages(context_.raw(), document_);
    return context_.report().messages == 0 ? count : -1;
}

MuPdfPage MuPdfDocument::page(int index) const {
    context_.watch();
    fz_page* loaded = loadPage(context_.raw(), document_, index);
    const MuPdfContext::Report report = context_.report();
    if (loaded == nullptr) {
        throw report.memoryDenied ? NubraVisionError::tooLarge : NubraVisionError::unreadable;
    }
    // The loaded page is given its owner before the messages are judged, so that the throw below
    // releases it.
    MuPdfPage page(context_, document_, loaded);
    if (report.messages > 0) {
        throw report.memoryDenied ? NubraVisionError::tooLarge : NubraVisionError::unreadable;
    }
    return page;
}

pdf_document* MuPdfDocument::rawPdf() const noexcept {
    return pdf_document_from_fz_document(context_.raw(), document_);
}

// ---------------------------------------------------------------- page

MuPdfPage::MuPdfPage(MuPdfContext context, fz_document* document, fz_page* page)
    : context_(std::move(context)), document_(fz_keep_document(context_.raw(), document)), page_(page) {}

MuPdfPage::MuPdfPage(MuPdfPage&& other) noexcept
    : context_(other.context_), document_(std::exchange(other.document_, nullptr)),
      page_(std::exchange(other.page_, nullptr)) {}

MuPdfPage& MuPdfPage::operator=(MuPdfPage&& other) noexcept {
    if (this != &other) {
        std::swap(context_, other.context_);
        std::swap(document_, other.document_);
        std::swap(page_, other.page_);
    }
    return *this;
}

// The page refers to the document and is dropped before it. The constructor takes its own document
// reference, so a page may outlive the MuPdfDocument it came from; a moved-from page has nulls and
// drops nothing.
MuPdfPage::~MuPdfPage() {
    if (page_ != nullptr) {
        fz_drop_page(context_.raw(), page_);
    }
    if (document_ != nullptr) {
        fz_drop_document(context_.raw(), document_);
    }
}

pdf_page* MuPdfPage::rawPdf() const noexcept {
    return pdf_page_from_fz_page(context_.raw(), page_);
}

// Turns MuPDF's two corners into an origin and a size. A page whose geometry cannot be read gives
// the same empty rectangle as one without area.
Rect MuPdfPage::cropBox() const {
    pdf_page* page = rawPdf();
    fz_rect box{};
    int rotation = 0;
    if (page == nullptr || !pageGeometry(context_.raw(), page, &box, &rotation)) {
        return Rect{};
    }
    return Rect{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
}

int MuPdfPage::rotation() const {
    pdf_page* page = rawPdf();
    fz_rect box{};
    int rotation = 0;
    if (page == nullptr || !pageGeometry(context_.raw(), page, &box, &rotation)) {
        return 0;
    }
    return rotation;
}

Size MuPdfPage::displaySize() const {
    const Rect box = cropBox();
    // The rotation is a multiple of 90, so the remainder is non-zero just for 90 and 270: a 612 by
    // 792 page turned by 90 is shown as 792 by 612.
    if (rotation() % 180 != 0) {
        return Size{box.height, box.width};
    }
    return Size{box.width, box.height};
}

// Rendering and text reading both start here, so the document's images are judged before MuPDF
// runs a page. The verdict covers the whole document, hence the check is not repeated for each
// page.
void MuPdfPage::checkImages() const {
    if (!context_.firstLookAt(document_)) {
        return;
    }
    pdf_document* pdf = pdf_document_from_fz_document(context_.raw(), document_);
    const ImagesVerdict verdict = pdf != nullptr ? checkDocumentImages(context_.raw(), pdf) : ImagesVerdict::fit;
    if (verdict == ImagesVerdict::tooLarge) {
        throw NubraVisionError::tooLarge;
    }
    if (verdict == ImagesVerdict::unreadable) {
        throw NubraVisionError::unreadable;
    }
}

void MuPdfPage::render(Bitmap& target, double scaleX, double scaleY) const {
    // Comes before watch, so that messages raised while images are checked are not taken for
    // faults in the drawing.
    checkImages();
    context_.watch();
    const int drawn =
        renderPage(context_.raw(), page_, target.data(), target.width(), target.height(),
                   static_cast<int>(target.bytesPerRow()), static_cast<float>(scaleX), static_cast<float>(scaleY));
    const MuPdfContext::Report report = context_.report();
    // A refused allocation alone is no failure, since MuPDF can free cached data and try again. It
    // counts only when the drawing failed or left a message.
    if (report.memoryDenied && (!drawn || report.messages > 0)) {
        throw NubraVisionError::tooLarge;
    }
    if (!drawn) {
        throw NubraVisionError::renderingFailed;
    }
    // Pixels were produced, but MuPDF complained on the way, so the picture may be incomplete and
    // is refused.
    if (report.messages > 0) {
        throw NubraVisionError::unreadable;
    }
}

std::vector<MuPdfTextLine> MuPdfPage::textLines() const {
    checkImages();
    fz_context* ctx = context_.raw();
    GlyphRecord* records = nullptr;
    int recordCount = 0;
    context_.watch();
    fz_stext_page* text = readText(ctx, page_, &records, &recordCount);
    const MuPdfContext::Report report = context_.report();
    if (text == nullptr) {
        throw report.memoryDenied ? NubraVisionError::tooLarge : NubraVisionError::renderingFailed;
    }
    // Any message discards the text, even though it was read. Both results are still raw pointers
    // here and have to be freed by hand before the throw.
    if (report.messages > 0) {
        fz_free(ctx, records);
        fz_drop_stext_page(ctx, text);
        throw report.memoryDenied ? NubraVisionError::tooLarge : NubraVisionError::unreadable;
    }
    // From here the code only walks MuPDF's lists and calls nothing that could longjmp past these
    // C++ objects. What can throw is C++ itself, and the catch below frees the raw pointers then.
    std::vector<MuPdfTextLine> lines;
    try {
        // The records by origin and character.
        std::map<std::tuple<float, float, int>, const GlyphRecord*> fixes;
        for (int i = 0; i < recordCount; ++i) {
            // When a glyph is drawn twice at one place, emplace keeps the first record. The map
            // points into `records`, which must not be freed before the loops end.
            fixes.emplace(std::make_tuple(records[i].x, records[i].y, records[i].ucs), &records[i]);
        }
        for (fz_stext_block* block = text->first_block; block != nullptr; block = block->next) {
            if (block->type != FZ_STEXT_BLOCK_TEXT) {
                continue;
            }
            for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
                MuPdfTextLine out;
                for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
                    fz_rect r = fz_rect_from_quad(ch->quad);
                    // Most text needs no correction and finds no record; such a character keeps
                    // MuPDF's value and the box of its quad.
                    const auto fix = fixes.find(std::make_tuple(ch->origin.x, ch->origin.y, ch->c));
                    const GlyphRecord* record = fix != fixes.end() ? fix->second : nullptr;
                    if (record != nullptr && record->hasBox) {
                        r = record->box;
                    }
                    const Rect box{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
                    const double size = ch->size;
                    if (record == nullptr || record->length == 0) {
                        out.push_back(MuPdfChar{static_cast<char32_t>(ch->c), box, size});
                        continue;
                    }
                    // The ligature's characters share its box, side by side
                    // along the longer side.
                    const double parts = record->length;
                    // A box 12 wide and 10 high with two characters gives two parts 6 wide, at x
                    // and x + 6. A box taller than wide, as in text turned sideways, is divided
                    // along y.
                    const bool across = box.width >= box.height;
                    for (int k = 0; k < record->length; ++k) {
                        const Rect part =
                            across ? Rect{box.x + box.width * k / parts, box.y, box.width / parts, box.height}
                                   : Rect{box.x, box.y + box.height * k / parts, box.width, box.height / parts};
                        out.push_back(MuPdfChar{static_cast<char32_t>(record->text[k]), part, size});
                    }
                }
                lines.push_back(std::move(out));
            }
        }
    } catch (...) {
        fz_free(ctx, records);
        fz_drop_stext_page(ctx, text);
        throw;
    }
    fz_free(ctx, records);
    fz_drop_stext_page(ctx, text);
    return lines;
}

// A page that is not a PDF page, or whose annotations cannot be read, counts as having none.
bool MuPdfPage::hasAnnotations() const {
    pdf_page* page = rawPdf();
    return page != nullptr && annotationCount(context_.raw(), page) > 0;
}
