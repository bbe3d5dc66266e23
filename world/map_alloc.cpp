// A map record is 19 MB, most of it a word pool only partly in use. It gets a
// mapping of its own, straight from the kernel: its pages are zero without
// being written (only what the map uses becomes resident), and they go back
// to the system when the record is destroyed, on whichever thread. Through
// malloc, freeing one would raise the allocator's threshold for mappings to
// its size, so that the next map, the stream buffers and the chunk layouts
// would be carved out of heaps that are never trimmed: resident memory grew
// by two whole maps over the first map changes. A scratch of its own lives
// in the same block, behind the record.
#include <new>

#include "base/page_block.h"
#include "world/map.h"

namespace {

constexpr size_t SCRATCH_AT = (sizeof(Map) + 63) / 64 * 64;

size_t block_bytes(bool own_scratch) { return own_scratch ? SCRATCH_AT + EDIT_SCRATCH_BYTES : sizeof(Map); }

}  // namespace

Map* map_create(bool own_scratch) {
  void* block = page_block_new(block_bytes(own_scratch));
  if (block == nullptr) throw std::bad_alloc();
  Map* m = static_cast<Map*>(block);
  float_state_init(m->flt);
  if (own_scratch) {
    m->owned_scratch = static_cast<unsigned char*>(block) + SCRATCH_AT;
    map_attach_scratch(*m, m->owned_scratch);
  }
  return m;
}

void map_destroy(Map* m) {
  if (m == nullptr) return;
  page_block_free(m, block_bytes(m->owned_scratch != nullptr));
}
