/*
 * Forwards both calls to the platform layer, which does the work.
 */
#include "base/page_block.h"

#include "platform/platform.h"

void* page_block_new(size_t bytes) { return platform_pages_new(bytes); }

void page_block_free(void* block, size_t bytes) { platform_pages_free(block, bytes); }
