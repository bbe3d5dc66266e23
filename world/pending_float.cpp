// Temporary: stand-ins until floating-piece removal and the generator land.
#include "world/map.h"

void float_queue_box(Map&) {}
bool float_check_piece(Map&, FloatPiece&) { return false; }
void float_tick_start(Map&) {}
void float_remove_piece(Map&, int) {}
void float_tick_finish(Map&) {}
void map_tick_floating(Map&) {}
void map_remove_all_floating(Map&) {}
float noise3(float, float, float, int) { return 0.0f; }
void map_generate(Map&, uint32_t) {}
