/*
 * Keeps a running total of the bytes MuPDF holds. MuPDF gets a pointer blockHeader bytes into the
 * real block, so free and realloc step back by that much to find the size; such a pointer must not
 * go to plain free. The total leaves out the headers.
 */
#include "MuPdfMemory.hpp"

#include "MuPdf.hpp"

#include <cstdlib>
#include <cstring>

namespace {
// A full alignment unit, so the pointer handed out stays aligned for ordinary types.
constexpr std::size_t blockHeader = alignof(std::max_align_t);
} // namespace

void* budgetMalloc(void* user, std::size_t size) {
    auto* memory = static_cast<MuPdfContext::Memory*>(user);
    // Subtracting avoids overflow in used + size; the second test keeps size + blockHeader within
    // the limit.
    if (size > memory->limit - memory->used || size > memory->limit - blockHeader) {
        memory->denied = true;
        return nullptr;
    }
    // Cleared, so that a table MuPDF sizes from a file's claim and fills
    // with what the file really holds (its page map) has no stale entries.
    void* block = std::calloc(1, size + blockHeader);
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    memory->used += size;
    return static_cast<char*>(block) + blockHeader;
}

void budgetFree(void* user, void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    auto* memory = static_cast<MuPdfContext::Memory*>(user);
    char* block = static_cast<char*>(pointer) - blockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    memory->used -= size;
    std::free(block);
}

void* budgetRealloc(void* user, void* pointer, std::size_t size) {
    if (pointer == nullptr) {
        return budgetMalloc(user, size);
    }
    auto* memory = static_cast<MuPdfContext::Memory*>(user);
    char* block = static_cast<char*>(pointer) - blockHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    // Only growth is charged: 100 to 300 bytes needs 200 free.
    if (size > old && (size - old > memory->limit - memory->used || size > memory->limit - blockHeader)) {
        memory->denied = true;
        return nullptr;
    }
    void* grown = std::realloc(block, size + blockHeader);
    // The old block and its count stay valid here.
    if (grown == nullptr) {
        return nullptr;
    }
    std::memcpy(grown, &size, sizeof size);
    memory->used = memory->used - old + size;
    return static_cast<char*>(grown) + blockHeader;
}
