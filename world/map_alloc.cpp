// A map record is 19 MB, most of it a word pool only partly in use. It gets a
// mapping of its own, straight from the kernel: its pages are zero without
// being written (only what the map uses becomes resident), and they go back
// to the system when the record is destroyed, on whichever thread. Through
// malloc, freeing one would raise the allocator's threshold for mappings to
// its size, so that the next map, the stream buffers and the chunk layouts
// would be carved out of heaps that are never trimmed: resident memory grew
// by two whole maps over the first map changes.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "world/map.h"

Map* map_create(bool own_scratch) {
  void* block = mmap(nullptr, sizeof(Map), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  Map* m = static_cast<Map*>(block);
  float_state_init(m->flt);
  if (own_scratch) {
    m->owned_scratch = std::malloc(EDIT_SCRATCH_BYTES);
    map_attach_scratch(*m, m->owned_scratch);
  }
  return m;
}

void map_destroy(Map* m) {
  if (m == nullptr) return;
  std::free(m->owned_scratch);
  munmap(m, sizeof(Map));
}
