#include <cstdint>

#include "world/map.h"

void map_attach_scratch(Map& m, void* block) {
  m.edit.scratch_block = block;
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  p = (p + 7) & ~static_cast<uintptr_t>(7);
  m.edit.rows = reinterpret_cast<SolidList*>(p);
}
