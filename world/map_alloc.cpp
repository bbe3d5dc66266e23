#include <cstdlib>
#include <new>

#include "world/map.h"

Map* map_create(bool own_scratch) {
  Map* m = static_cast<Map*>(std::calloc(1, sizeof(Map)));
  if (m == nullptr) throw std::bad_alloc();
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
  std::free(m);
}
