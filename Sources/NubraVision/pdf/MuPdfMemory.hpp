#pragma once
// MuPDF's allocator, held to a context's memory budget (the
// MuPdfContext::Memory that `user` points at): a request that would take
// the context past its limit is refused and marked denied. Each block
// carries its size in front of it. Internal to the MuPDF adaptor.
#include <cstddef>

void* budgetMalloc(void* user, std::size_t size);
void* budgetRealloc(void* user, void* pointer, std::size_t size);
void budgetFree(void* user, void* pointer);
