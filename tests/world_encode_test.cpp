// Solid lists and the column encoder's span layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/map_check.h"
#include "tests/support/map_fixture.h"
#include "world/map.h"

namespace {

SolidList make_list(std::vector<int> v) {
  SolidList l{};
  l.count = static_cast<int>(v.size());
  for (size_t i = 0; i < v.size(); i++) l.v[i] = v[i];
  return l;
}

std::vector<int> ints(const SolidList& l) { return std::vector<int>(l.v, l.v + l.count); }

TEST(WorldEncode, SolidListSetOperations) {
  struct Case {
    bool insert;
    std::vector<int> before;
    int z0, z1;
    std::vector<int> after;
  } cases[] = {
      {false, {40, 64}, 40, 41, {41, 64}},
      {false, {40, 64}, 45, 46, {40, 45, 46, 64}},              // split
      {false, {10, 20, 30, 64}, 15, 35, {10, 15, 35, 64}},      // shorten, drop, clip
      {false, {10, 20, 30, 40, 50, 64}, 5, 45, {50, 64}},
      {false, {10, 20, 30, 64}, 20, 30, {10, 20, 30, 64}},      // only air
      {false, {10, 20, 30, 64}, 19, 31, {10, 19, 31, 64}},
      {true, {40, 64}, 39, 40, {39, 64}},                       // touching merges
      {true, {40, 64}, 20, 21, {20, 21, 40, 64}},
      {true, {10, 20, 30, 40, 50, 64}, 15, 35, {10, 40, 50, 64}},
      {true, {10, 20, 30, 40, 50, 64}, 20, 30, {10, 40, 50, 64}},
      {true, {10, 20, 30, 64}, 12, 14, {10, 20, 30, 64}},       // already solid
      {true, {10, 20, 30, 64}, 5, 50, {5, 64}},
  };
  for (const Case& c : cases) {
    SolidList l = make_list(c.before);
    if (c.insert)
      solid_list_insert(l, c.z0, c.z1);
    else
      solid_list_remove(l, c.z0, c.z1);
    EXPECT_EQ(ints(l), c.after) << (c.insert ? "insert " : "remove ") << c.z0 << ".." << c.z1;
  }
}

TEST(WorldEncode, ExpandSkipsEmptyAirGaps) {
  MapPtr m(map_create());
  map_fill_flat(*m, 63, 0);
  // Solid 20..29 with a split span at 25 (empty gap), air 30..39, solid from 40.
  map_set_column(*m, 1, 1,
                 {span_header(2, 20, 20, 0), 1, span_header(2, 25, 24, 25), 2, span_header(0, 40, 40, 30), 3});
  SolidList l;
  column_expand(*m, 1, 1, l);
  EXPECT_EQ(ints(l), (std::vector<int>{20, 30, 40, 64}));
  column_expand(*m, 513, -511, l);  // taken modulo 512
  EXPECT_EQ(ints(l), (std::vector<int>{20, 30, 40, 64}));
}

TEST(WorldEncode, SecondVisibleStretchOpensASpanWithAnEmptyGap) {
  MapPtr m(map_create());
  map_fill_flat(*m, 63, 0);
  select_earth_colour(*m);
  const SolidList own = make_list({10, 64}), solid = make_list({0, 64});
  // West neighbour air at 20..24 and 40..44.
  const SolidList west = make_list({0, 20, 25, 40, 45, 64});
  int bytes = column_encode(*m, own, west, solid, solid, solid, 7, 7);
  ASSERT_EQ(bytes, 14 * 4);
  const uint32_t* w = m->encode_out;
  EXPECT_EQ(w[0], span_header(7, 10, 10, 0));    // voxel 10, then 20..24 as the bottom run
  EXPECT_EQ(w[7], span_header(6, 25, 24, 25));   // empty top run, empty gap, 40..44
  EXPECT_EQ(w[13], span_header(0, 45, 44, 45));  // hidden down to the bottom
  // The bottom-most interval alone: one span with one colour.
  bytes = column_encode(*m, make_list({63, 64}), solid, solid, solid, solid, 7, 7);
  ASSERT_EQ(bytes, 8);
  EXPECT_EQ(m->encode_out[0], span_header(0, 63, 63, 0));
}

}  // namespace
