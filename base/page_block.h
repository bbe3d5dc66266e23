// Large zeroed blocks straight from the system (not the allocator's heaps),
// given back to it whole when freed, on whichever thread.
#pragma once
#include <cstddef>

// Null when the system has no memory for it.
void* page_block_new(size_t bytes);
void page_block_free(void* block, size_t bytes);
