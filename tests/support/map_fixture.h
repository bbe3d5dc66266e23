// A map of its own for each test, freed with the test.
#pragma once
#include <memory>

#include "world/map.h"

struct MapDeleter {
  void operator()(Map* m) const { map_destroy(m); }
};
using MapPtr = std::unique_ptr<Map, MapDeleter>;
